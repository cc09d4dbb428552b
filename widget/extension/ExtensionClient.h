#pragma once
// A client of the command protocol without any view: the widget's connection (finding the
// last server, the stream pair, reader, writer, reconnect loop) reporting to four delegates,
// with presentation support (slide changes, titles, pictures and notes), the server's
// operating system, the audio volume, the full application list, a staleness rule for the
// link and an album-art lookup on the maker's web service. No path of the widget creates it.
//
// Icons are decoded on a background queue and stored, with their notification, on the main
// queue; the album-art lookup runs on the web client (http/https only, size caps, time-outs,
// the whole within kArtLookupLimit) and answers on the main queue. Delegates are held
// (shared_ptr) as the owner sets them. Owned through a shared_ptr; main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/codec/InboundList.h"
#include "platform/dispatch/Clock.h"
#include "platform/http/HttpClient.h"
#include "platform/image/Image.h"
#include "platform/values/Value.h"
#include "widget/WidgetConnection.h"
#include "widget/WidgetMediaState.h"
#include "widget/extension/ExtensionClientDelegates.h"

namespace trevlin::widget {

class ExtensionClient final : public WidgetConnectionDelegate, public std::enable_shared_from_this<ExtensionClient> {
    struct Key {};

public:
    static constexpr pf::TimeInterval kStaleAfter = 10.0;
    static constexpr pf::TimeInterval kBackgroundLimit = 30.0;
    static constexpr pf::TimeInterval kWebTimeout = 5.0;
    static constexpr std::size_t kArtURLLimit = 4096;
    static constexpr std::size_t kArtLimit = 4u << 20;
    // The whole lookup, however slowly a server sends: its caller is answered by then.
    static constexpr pf::TimeInterval kArtLookupLimit = 30.0;
    // As the app: slides past this number are never paged to, and slide lists are read within
    // the same bounds.
    static constexpr int kMaxSlideCount = 10000;
    static constexpr InboundList::Bounds kSlideListBounds{kMaxSlideCount, 64 * 1024};
    static constexpr const char* kDefaultServiceURL = "https://services.halvenworks.com";

    enum Mode : int { OtherMode = 0, MediaMode = 1, WebMode = 2, PresentationMode = 3 };

    struct Environment {
        WidgetConnection::Environment connection;
        std::function<int()> wifiStatus;
        std::string deviceName;
        std::string serviceURL = kDefaultServiceURL;
        // The album-art lookup's client; one of its own when none is given.
        std::shared_ptr<pf::HttpClient> http;
    };
    static Environment defaultEnvironment();

    static std::shared_ptr<ExtensionClient> create(Environment environment);
    ExtensionClient(Key, Environment environment);
    ~ExtensionClient() override;

    void setDelegate(std::shared_ptr<ExtensionClientDelegate> d) { delegate_ = std::move(d); }
    void setMediaDelegate(std::shared_ptr<ExtensionMediaDelegate> d) { mediaDelegate_ = std::move(d); }
    void setPresentationDelegate(std::shared_ptr<ExtensionPresentationDelegate> d) { presentationDelegate_ = std::move(d); }
    void setAppSwitcherDelegate(std::shared_ptr<ExtensionAppSwitcherDelegate> d) { appSwitcherDelegate_ = std::move(d); }
    void setDeviceTypeName(std::string name) { deviceTypeName_ = std::move(name); }

    void connectToServer();
    void refreshConnection();
    void appActivate(bool active);
    void disconnectFromServer();
    bool isConnected() const;
    bool isConnecting() const { return isConnecting_; }

    // Senders.
    void sendProgramKey(const std::string& key);
    void sendProgramKey(const std::string& key, const std::string& param);
    void sendMediaPlayPause() { sendProgramKey("PLAYPAUSE"); }
    void sendMediaTrackNext() { sendProgramKey("TRACKNEXT"); }
    void sendMediaTrackPrev() { sendProgramKey("TRACKPREV"); }
    void sendMediaPlus() { sendProgramKey("MEDIAPLUS"); }
    void sendMediaMinus() { sendProgramKey("MEDIAMINUS"); }
    void sendMediaMenu() { sendProgramKey("MEDIAMENU"); }
    void sendPresentationNext() { sendProgramKey("PRESENTATIONNEXT"); }
    void sendPresentationBack() { sendProgramKey("PRESENTATIONBACK"); }
    void sendPresentationStart() { sendProgramKey("PRESENTATIONSTART"); }
    void sendPresentationStop() { sendProgramKey("PRESENTATIONSTOP"); }
    void sendPresentationGetSlideList() { sendProgramKey("PRESENTATIONGETSLIDELIST"); }
    void sendPresentationGetSlide(int index);
    void sendVolumeUp();
    void sendVolumeMute();
    void sendVolumeDown();
    void runApplication(const std::string& key);
    void switchApplication(const std::string& application, const std::string& pid, bool isWindow);
    void switchToMode(int mode);
    void sleepComputer();

    // Queries.
    pf::ImagePtr getIconForAppKey(const std::optional<std::string>& key) const;
    bool hasIconForAppKey(const std::string& key) const;
    // The received artwork file at once, else the web lookup; the answer (or null) comes on
    // the main queue, never inside the call; null when the client went before the web answered.
    void getArtworkImageWithSize(double width, double height, std::function<void(pf::ImagePtr)> completion);
    bool isSlideShowRunning() const { return slideCount_ > 0; }
    int getSlideCount() const { return slideCount_; }
    int getSlideIndex() const { return currentSlideIndex_; }
    std::string getTitleForSlide(int index) const;
    std::optional<pf::Data> getImageDataForSlide(int index) const;
    static std::string slidesDirectory();
    static std::string slidePathForIndex(int index);
    static std::string slidePathForIndex(int index, int subindex);
    bool isCurrentPresentationProgram() const;
    bool isCurrentMediaManagedProgram() const;
    static std::string timeFormatted(int seconds);
    static double screenScale() { return 2.0; }

    // The lookup's URL: each value percent-encoded on its own.
    std::string albumArtLookupURL(const std::string& artist, const std::string& track, const std::string& album) const;

    // State.
    const std::string& connectedServerName() const { return connectedServerName_; }
    const WidgetMediaState& media() const { return media_; }
    float audioVolume() const { return audioVolume_; }
    int OSTypeID() const { return OSTypeID_; }
    int currentModeType() const { return currentModeType_; }
    const std::string& presentationName() const { return presentationName_; }
    bool isPresentationProgramRunning() const { return isPresentationProgramRunning_; }
    const std::vector<pf::Dictionary>& appList() const { return appList_; }
    const std::map<int, std::string>& slideNotes() const { return slideNotes_; }
    const std::map<int, int>& slideFrameCounts() const { return slideFrameCounts_; }
    int slideImageCount() const { return slideImageCount_; }
    bool hasAlbumArt() const { return hasAlbumArt_; }
    WidgetConnection& connection() { return *connection_; }

    void processCommand(const std::string& record);

    // WidgetConnectionDelegate
    void connectionWillOpenService(const std::string& serviceName) override;
    void connectionOpened() override;
    void connectionFailed(WidgetConnectionFailure failure) override;
    void connectionReceivedRecord(const std::string& record) override;
    void connectionRetry() override;
    void connectionActivity() override { lastDataReceived_ = pf::Clock::uptime(); }

private:
    void failWithError(const std::string& error, const std::string& message);
    // Ends the link and all on its way to one: the search, its resolve, the pair, the loop.
    void letLinkGo();
    void setConnectionStatus(const std::string& status);
    void switchedToMode(int mode);
    void notifyAppListUpdate();
    void processAppList(const std::string& payload);
    void decodeIcons(const std::string& payload);
    // Holds each icon under its key within the widget's icon bounds (WidgetMediaState).
    void storeIcons(std::vector<std::pair<std::string, pf::Data>> icons);
    void slideChange(int index, int count);
    void initPresentation();
    void presentationCleanup();
    void endPresentation();
    void slideTitles(const std::string& payload);
    void slideDetails(const std::string& payload);
    void updateMediaIconImage();

    Environment environment_;
    WidgetSharedStore store_;
    std::shared_ptr<WidgetConnection> connection_;
    std::shared_ptr<ExtensionClientDelegate> delegate_;
    std::shared_ptr<ExtensionMediaDelegate> mediaDelegate_;
    std::shared_ptr<ExtensionPresentationDelegate> presentationDelegate_;
    std::shared_ptr<ExtensionAppSwitcherDelegate> appSwitcherDelegate_;
    std::string deviceTypeName_;
    std::string connectedServerName_;

    bool isConnecting_ = false;
    std::optional<pf::TimeInterval> lastDataReceived_;
    std::optional<pf::TimeInterval> lastDeactivedDate_;
    std::optional<std::string> lastConnectedPassword_;
    int OSTypeID_ = 0;
    bool supressPlayerRefresh_ = false;
    bool didPressVolumeDown_ = false;
    bool hasAlbumArt_ = false;

    WidgetMediaState media_;
    std::string modeMediaAppName_;
    std::string currentPresentationAppName_;
    float audioVolume_ = 0;
    int currentModeType_ = OtherMode;
    std::string presentationName_;
    bool isPresentationProgramRunning_ = false;
    std::vector<pf::Dictionary> appList_;
    std::map<std::string, pf::Data> icons_;
    unsigned iconGeneration_ = 0;

    int slideCount_ = 0;
    int slideImageCount_ = 0;
    int currentSlideIndex_ = 0;
    bool presentationSlideShowRunning_ = false;
    bool presentationSideRequested_ = false;
    std::map<int, std::string> slideTitles_;
    std::map<int, std::string> slideNotes_;
    std::map<int, int> slideFrameCounts_;
};

} // namespace trevlin::widget
