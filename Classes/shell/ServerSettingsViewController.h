#pragma once
// The server tab of the settings: the computers found by DNS-SD (tap one to connect), a
// manual address and port, the peer-to-peer, Bluetooth LE and USB switches, three lights for
// the links that are up, whether Wi-Fi is there, and the way into the connection history.
//
// Everything about the link is the Client's; this screen keeps nothing of its own beyond
// the standard user defaults (`UseIP`, `UsePort`, `IncludesPeerToPeer`, `IncludesUSB`) and
// what the fields show. Only complete address-and-port pairs (or none) are ever stored.
//
// Ownership: made and owned by the settings container; the Client and the delegate are not
// owned; owns the history screen while it is open. Its delayed light refreshes are cancelled
// when it is about to disappear. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Classes/shell/ConnectionHistoryController.h"
#include "Classes/shell/PreferencesTab.h"
#include "platform/dnssd/DnsSdService.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Button;
class ImageView;
class Label;
class Switch;
}

namespace trevlin {

class Client;

class ServerSettingsViewController final : public pf::ViewController,
                                           public PreferencesTab,
                                           public pf::TableViewDataSource,
                                           public pf::TableViewDelegate,
                                           public pf::TextFieldDelegate,
                                           public ConnectionHistoryDelegate {
public:
    enum class Light { Red, Yellow, Green };
    struct Lights {
        Light wifi = Light::Red;
        Light peerToPeer = Light::Red;
        Light usb = Light::Red;
        bool operator==(const Lights&) const = default;
    };

    static constexpr const char* kSearchingForServices = "Searching for Bonjour services";
    static constexpr const char* kCellIdentifier = "UITableViewCell";
    static constexpr const char* kServerIcon = "ServerWifiIcon.png";
    static constexpr const char* kLightGreen = "ConnectionLightGreen.png";
    static constexpr const char* kLightYellow = "ConnectionLightYellow.png";
    static constexpr const char* kLightRed = "ConnectionLightRed.png";
    static constexpr const char* kWiFiIcon = "YesWIFI.png";
    static constexpr const char* kNoWiFiIcon = "NoWIFI.png";
    static constexpr const char* kWiFiTitle = "Active WIFI connection";
    static constexpr const char* kNoWiFiTitle = "No WIFI connection";
    static constexpr const char* kNoWiFiDetail = "This may prevent the app from finding and connecting to a server.";
    static constexpr const char* kVersionFormat = "Version: %s";
    static constexpr const char* kMissingIPTitle = "Missing IP";
    static constexpr const char* kMissingIPText = "Please enter an IP address, or remove the port number.";
    static constexpr const char* kMissingPortTitle = "Missing Port";
    static constexpr const char* kMissingPortText = "Please enter a port number, or remove the IP address";
    static constexpr const char* kEnablePeerToPeer = "Please make sure to enable peer to peer in the server settings too";
    static constexpr const char* kDisablePeerToPeer = "Please make sure to disable peer to peer in the server settings too";
    static constexpr const char* kEnableUSB = "Please make sure to enable USB in the server settings too";
    static constexpr const char* kDisableUSB = "Please make sure to disable USB in the server settings too";
    static constexpr pf::TimeInterval kResolveTimeout = 8.0;
    static constexpr pf::TimeInterval kUSBLightsDelay = 1.0;
    static constexpr pf::TimeInterval kRefreshLightsDelay = 1.5;
    static constexpr pf::TimeInterval kMoveDuration = 0.3;
    static constexpr double kOldSystemTableHeight = 187;
    static constexpr int kPlaceholderTag = 1;

    // The controls, by their accessibility labels.
    static constexpr const char* kAddressLabel = "IP Address";
    static constexpr const char* kPortLabel = "Port";
    static constexpr const char* kPeerToPeerLabel = "Peer To Peer";
    static constexpr const char* kBluetoothLabel = "Bluetooth";
    static constexpr const char* kUSBLabel = "USB";
    static constexpr const char* kUSBRefreshLabel = "Refresh USB";
    static constexpr const char* kHistoryLabel = "Connection History";
    static constexpr const char* kDoneLabel = "Done";

    ServerSettingsViewController() = default;

    void setClient(std::weak_ptr<Client> client) { client_ = std::move(client); }
    std::shared_ptr<Client> client() const { return client_.lock(); }
    void setDelegate(std::weak_ptr<PreferencesTabDelegate> delegate) override { delegate_ = std::move(delegate); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // Fills the screen from the settings and starts the search; run when the view loads.
    void activateView();
    void saveSettings() override;
    void reloadTable();
    void startSearching();
    void setConnectedLights();
    // Both `UseIP` and `UsePort` are stored and non-empty.
    static bool usingIP();
    std::vector<pf::DnsSdService> getServices() const;
    int getCombinedServiceCount() const { return static_cast<int>(getServices().size()); }

    // --- Actions of the controls
    void buttonDone();
    void buttonShowConnectionHistory();
    void switchIncludePeerToPeerChange();
    void switchIncludeUSBChange();
    void switchIncludeBluetoothChange();
    void USBRefreshConnection();
    void closeConnectionHistory() override;

    // --- What the screen shows
    const Lights& lights() const { return lights_; }
    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<pf::TextField>& txtIP() const { return txtIP_; }
    const std::shared_ptr<pf::TextField>& txtPort() const { return txtPort_; }
    const std::shared_ptr<pf::Switch>& includePeerToPeerSwitch() const { return includePeerToPeerSwitch_; }
    const std::shared_ptr<pf::Switch>& includeBluetoothSwitch() const { return includeBluetoothSwitch_; }
    const std::shared_ptr<pf::Switch>& includeUSBSwitch() const { return includeUSBSwitch_; }
    const std::shared_ptr<pf::Button>& usbRefreshButton() const { return usbRefreshButton_; }
    const std::shared_ptr<pf::Label>& reachabilityStatusTitle() const { return reachabilityStatusTitle_; }
    const std::shared_ptr<pf::Label>& reachabilityStatusDetail() const { return reachabilityStatusDetail_; }
    const std::shared_ptr<pf::Label>& versionLabel() const { return versionLabel_; }
    const std::shared_ptr<ConnectionHistoryController>& connectionHistoryController() const {
        return connectionHistoryController_;
    }
    // The names the server list shows (the placeholder text when nothing is found).
    std::vector<std::string> listedNames();

    // --- Table and text-field roles
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    std::optional<pf::IndexPath> tableViewWillSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    bool textFieldShouldReturn(pf::TextField& field) override;
    void textFieldDidBeginEditing(pf::TextField& field) override;

private:
    void setLight(pf::ImageView& view, Light light);
    void setLightsLater(pf::TimeInterval delay);
    void moveContent(double y);
    // Ends the typing in either field without a Return: the keyboard goes, the content returns.
    void endTyping();

    std::weak_ptr<Client> client_;
    std::weak_ptr<PreferencesTabDelegate> delegate_;
    std::shared_ptr<ConnectionHistoryController> connectionHistoryController_;

    std::shared_ptr<pf::View> titleBar_;
    std::shared_ptr<pf::View> contentView_;
    std::shared_ptr<pf::View> bottomView_;
    std::shared_ptr<pf::View> dummyTabBar_;
    std::shared_ptr<pf::TableView> tableView_;
    std::shared_ptr<pf::TextField> txtIP_;
    std::shared_ptr<pf::TextField> txtPort_;
    std::shared_ptr<pf::ImageView> reachabilityIcon_;
    std::shared_ptr<pf::Label> reachabilityStatusTitle_;
    std::shared_ptr<pf::Label> reachabilityStatusDetail_;
    std::shared_ptr<pf::Label> versionLabel_;
    std::shared_ptr<pf::ImageView> connectionLightWIFI_;
    std::shared_ptr<pf::ImageView> connectionLightPeerToPeer_;
    std::shared_ptr<pf::ImageView> connectionLightUSB_;
    std::shared_ptr<pf::Switch> includePeerToPeerSwitch_;
    std::shared_ptr<pf::Switch> includeBluetoothSwitch_;
    std::shared_ptr<pf::Switch> includeUSBSwitch_;
    std::shared_ptr<pf::Button> usbRefreshButton_;
    std::shared_ptr<pf::Button> doneButton_;
    std::shared_ptr<pf::Button> historyButton_;

    std::string searchingForServicesString_;
    Lights lights_;
    bool keyboardShown_ = false;
    std::int32_t origY_ = 0;
};

} // namespace trevlin
