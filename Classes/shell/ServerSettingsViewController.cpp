/*
 * Builds and runs the server screen: a list of found servers, a manual address, connection
 * switches with lights, and an overlaid connection history. The settings store is the link between
 * its parts: fields and switches are written to it, and the list reads the stored address, not the
 * typed one, to decide whether rows can be chosen and checked. The client, held weakly, does the
 * searching and connecting, and the screen works without one. loadView() must have made the views
 * before viewDidLoad() connects them and activateView() fills them. Typing shifts the content up,
 * and the position to return to is valid only while keyboardShown_ is set.
 */
#include "Classes/shell/ServerSettingsViewController.h"

#include "Classes/connection/Client.h"
#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/Utils.h"
#include "Classes/shell/AppBundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TabBar.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

namespace {

// The name under which the delayed light update is scheduled; cancelling finds it by the same
// name.
constexpr const char* kCallSetLights = "setConnectedLights";
constexpr double kTitleBarHeight = 44;

pf::UserDefaults defaults() { return pf::UserDefaults::standardUserDefaults(); }

std::shared_ptr<pf::Label> makeLabel(pf::Rect frame, double size) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setFont(pf::Font::systemFont(size));
    return label;
}

} // namespace

// --- Views ---------------------------------------------------------------------------------

void ServerSettingsViewController::loadView() {
    // Positions are fixed numbers, only widths and the overall height follow the screen. Within
    // the content the table takes 0 to 176, the bottom part 176 to 386, and the status lines come
    // below.
    const pf::Size screen = pf::Screen::main().bounds().size;
    const double w = screen.width;
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, w, screen.height});
    root->setBackgroundColor(pf::Color::white(0.94));

    titleBar_ = std::make_shared<pf::View>(pf::Rect{0, 0, w, kTitleBarHeight});
    titleBar_->setBackgroundColor(pf::Color::white(0.97));
    auto title = makeLabel({0, 0, w, kTitleBarHeight}, 17);
    title->setText("Server");
    title->setTextAlignment(pf::TextAlignment::Center);
    doneButton_ = std::make_shared<pf::Button>(pf::Rect{w - 70, 7, 60, 30}, pf::ButtonType::System);
    doneButton_->setTitle("Done");
    doneButton_->setAccessibilityLabel(kDoneLabel);
    titleBar_->addSubview(title);
    titleBar_->addSubview(doneButton_);

    // The content moves within the part below the title bar while the keyboard is up.
    auto body = std::make_shared<pf::View>(pf::Rect{0, kTitleBarHeight, w, screen.height - kTitleBarHeight});
    contentView_ = std::make_shared<pf::View>(pf::Rect{0, 0, w, screen.height - kTitleBarHeight});
    body->addSubview(contentView_);
    tableView_ = std::make_shared<pf::TableView>(pf::Rect{0, 0, w, 176});
    // The top of this view, 176, is also how far the content moves up while typing, so changing it
    // changes that shift.
    bottomView_ = std::make_shared<pf::View>(pf::Rect{0, 176, w, 210});

    txtIP_ = std::make_shared<pf::TextField>(pf::Rect{10, 8, w - 120, 31});
    txtIP_->setPlaceholder("IP Address");
    txtIP_->setAccessibilityLabel(kAddressLabel);
    txtIP_->setKeyboardType(pf::KeyboardType::NumbersAndPunctuation);
    txtPort_ = std::make_shared<pf::TextField>(pf::Rect{w - 100, 8, 90, 31});
    txtPort_->setPlaceholder("Port");
    txtPort_->setAccessibilityLabel(kPortLabel);
    txtPort_->setKeyboardType(pf::KeyboardType::NumberPad);
    for (const auto& field : {txtIP_, txtPort_}) {
        field->setBorderStyle(pf::TextBorderStyle::RoundedRect);
        field->setAutocorrectionType(pf::AutocorrectionType::No);
        field->setAutocapitalizationType(pf::AutocapitalizationType::None);
        field->setReturnKeyType(pf::ReturnKeyType::Done);
        bottomView_->addSubview(field);
    }

    // Three switch rows, each with its light.
    const auto makeRow = [&](double y, const char* label, std::shared_ptr<pf::ImageView>* light) {
        auto text = makeLabel({10, y, 130, 31}, 15);
        text->setText(label);
        bottomView_->addSubview(text);
        auto control = std::make_shared<pf::Switch>(pf::Rect{150, y, 0, 0});
        control->setAccessibilityLabel(label);
        bottomView_->addSubview(control);
        // `light` may be null: the Bluetooth row has none.
        if (light) {
            *light = std::make_shared<pf::ImageView>(pf::Rect{215, y + 8, 16, 16});
            bottomView_->addSubview(*light);
        }
        return control;
    };
    includePeerToPeerSwitch_ = makeRow(46, kPeerToPeerLabel, &connectionLightPeerToPeer_);
    includeBluetoothSwitch_ = makeRow(82, kBluetoothLabel, nullptr);
    includeUSBSwitch_ = makeRow(118, kUSBLabel, &connectionLightUSB_);
    // Lies over the right end of the port field: on a width of 320 the field spans 220 to 310 and
    // the light 294 to 310. It is added after the field and so is drawn on top of it.
    connectionLightWIFI_ = std::make_shared<pf::ImageView>(pf::Rect{w - 26, 8 + 8, 16, 16});
    connectionLightWIFI_->setAccessibilityLabel("WIFI Light");
    connectionLightPeerToPeer_->setAccessibilityLabel("Peer To Peer Light");
    connectionLightUSB_->setAccessibilityLabel("USB Light");
    bottomView_->addSubview(connectionLightWIFI_);
    usbRefreshButton_ = std::make_shared<pf::Button>(pf::Rect{240, 118, 70, 31}, pf::ButtonType::System);
    usbRefreshButton_->setTitle("Refresh");
    usbRefreshButton_->setAccessibilityLabel(kUSBRefreshLabel);
    bottomView_->addSubview(usbRefreshButton_);
    historyButton_ = std::make_shared<pf::Button>(pf::Rect{10, 156, w - 20, 36}, pf::ButtonType::System);
    historyButton_->setTitle("Connection History");
    historyButton_->setAccessibilityLabel(kHistoryLabel);
    bottomView_->addSubview(historyButton_);

    // The table's height plus the bottom part's; it has to change along with either of them.
    const double statusTop = 176 + 210;
    reachabilityIcon_ = std::make_shared<pf::ImageView>(pf::Rect{10, statusTop + 4, 24, 24});
    reachabilityStatusTitle_ = makeLabel({40, statusTop, w - 50, 18}, 14);
    reachabilityStatusDetail_ = makeLabel({40, statusTop + 18, w - 50, 30}, 11);
    reachabilityStatusDetail_->setNumberOfLines(2);
    versionLabel_ = makeLabel({10, statusTop + 50, w - 20, 14}, 11);
    for (const auto& view : std::vector<std::shared_ptr<pf::View>>{reachabilityIcon_, reachabilityStatusTitle_,
                                                                   reachabilityStatusDetail_, versionLabel_}) {
        contentView_->addSubview(view);
    }
    contentView_->addSubview(tableView_);
    contentView_->addSubview(bottomView_);

    // Keeps the container's tab bar clear; the history leaves it free too.
    dummyTabBar_ = std::make_shared<pf::View>(pf::Rect{0, screen.height - pf::TabBar::kHeight, w, pf::TabBar::kHeight});
    // The body goes in before the title bar, so content shifted up for the keyboard passes beneath
    // the bar and "Done" stays in view.
    root->addSubview(body);
    root->addSubview(titleBar_);
    root->addSubview(dummyTabBar_);
    setView(root);
}

void ServerSettingsViewController::viewDidLoad() {
    auto self = sharedAs<ServerSettingsViewController>();
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    txtIP_->setDelegate(self);
    txtPort_->setDelegate(self);
    doneButton_->addTarget(self, &ServerSettingsViewController::buttonDone, pf::ControlEventTouchUpInside);
    historyButton_->addTarget(self, &ServerSettingsViewController::buttonShowConnectionHistory,
                              pf::ControlEventTouchUpInside);
    usbRefreshButton_->addTarget(self, &ServerSettingsViewController::USBRefreshConnection,
                                 pf::ControlEventTouchUpInside);
    includePeerToPeerSwitch_->addTarget(self, &ServerSettingsViewController::switchIncludePeerToPeerChange,
                                        pf::ControlEventValueChanged);
    includeBluetoothSwitch_->addTarget(self, &ServerSettingsViewController::switchIncludeBluetoothChange,
                                       pf::ControlEventValueChanged);
    includeUSBSwitch_->addTarget(self, &ServerSettingsViewController::switchIncludeUSBChange,
                                 pf::ControlEventValueChanged);
    // Comes last because it reloads the table, which needs its data source set by then.
    activateView();
}

void ServerSettingsViewController::viewWillDisappear(bool) {
    // A light update still waiting from a USB switch or refresh is dropped, as the screen is going
    // away.
    pf::RunLoop::main().cancelPerforms(this);
    // Without a Return the list moved up for the keyboard would stay out of reach when the
    // tab comes back.
    endTyping();
}

void ServerSettingsViewController::endTyping() {
    // Without typing there is nothing to undo, and origY_ may not hold a usable position.
    if (!keyboardShown_) return;
    // Either field may be the one being edited, so both give up the keyboard.
    txtIP_->resignFirstResponder();
    txtPort_->resignFirstResponder();
    keyboardShown_ = false;
    pf::Rect frame = contentView_->frame();
    // Put back at once and not animated as after Return, since the screen is leaving or about to
    // be covered.
    frame.origin.y = origY_;
    contentView_->setFrame(frame);
}

// --- Filling and saving --------------------------------------------------------------------

void ServerSettingsViewController::activateView() {
    // Older systems get the peer-to-peer switch off and disabled; the isEnabled() test further
    // down then keeps a stored "on" from turning it back on.
    if (!Utils::isiOSAtLeastVersion("7.0.0")) {
        includePeerToPeerSwitch_->setOn(false);
        includePeerToPeerSwitch_->setEnabled(false);
        pf::Rect frame = tableView_->frame();
        frame.size.height = kOldSystemTableHeight;
        tableView_->setFrame(frame);
    }
    const auto store = defaults();
    // A value that was never stored leaves its field as it is.
    if (auto ip = store.stringForKey(ClientSettings::kUseIP)) txtIP_->setText(*ip);
    if (auto port = store.stringForKey(ClientSettings::kUsePort)) txtPort_->setText(*port);
    if (includePeerToPeerSwitch_->isEnabled()) {
        includePeerToPeerSwitch_->setOn(store.boolForKey(ClientSettings::kIncludesPeerToPeer));
    }
    includeUSBSwitch_->setOn(store.boolForKey(ClientSettings::kIncludesUSB));
    usbRefreshButton_->setHidden(!includeUSBSwitch_->isOn());

    // Must be set before the reload below, because the placeholder row shows this text.
    searchingForServicesString_ = kSearchingForServices;

    // Read once: the screen does not follow later changes.
    const auto client = client_.lock();
    // Without a client the screen reports no Wi-Fi.
    const bool wifi = client && client->localWiFiReachable();
    reachabilityIcon_->setImage(pf::Image::named(wifi ? kWiFiIcon : kNoWiFiIcon, pf::Screen::main().scale()));
    reachabilityStatusTitle_->setText(wifi ? kWiFiTitle : kNoWiFiTitle);
    reachabilityStatusDetail_->setText(wifi ? "" : kNoWiFiDetail);

    // The search is restarted before the table and the lights are filled, so both show the
    // client's state after the restart.
    startSearching();
    reloadTable();
    setConnectedLights();
    const std::string version = AppBundle::shortVersion();
    // Without a version the label stays blank, so the format's fixed text does not appear alone.
    versionLabel_->setText(version.empty() ? std::string() : pf::formatC(kVersionFormat, version.c_str()));
}

// Looks at the stored address, so typing has no effect on the answer until saveSettings() has run.
// Both parts must be present and non-empty.
bool ServerSettingsViewController::usingIP() {
    const auto store = defaults();
    const auto ip = store.stringForKey(ClientSettings::kUseIP);
    const auto port = store.stringForKey(ClientSettings::kUsePort);
    return ip && port && !ip->empty() && !port->empty();
}

void ServerSettingsViewController::saveSettings() {
    auto store = defaults();
    const std::string& ip = txtIP_->text();
    const std::string& port = txtPort_->text();
    // Half an address is no address: what was stored stays, and the fields keep the typing.
    if (ip.empty() == port.empty()) {
        // Reached with both fields filled or both empty. Two empty fields store two empty strings,
        // which is how the user clears an address: usingIP() is false from then on.
        store.setObject(ip, ClientSettings::kUseIP);
        store.setObject(port, ClientSettings::kUsePort);
    }
    // The switches are saved even when the address was left out above.
    store.setBool(includePeerToPeerSwitch_->isOn(), ClientSettings::kIncludesPeerToPeer);
    store.setBool(includeUSBSwitch_->isOn(), ClientSettings::kIncludesUSB);
    store.synchronize();
}

// --- Search and lights ---------------------------------------------------------------------

std::vector<pf::DnsSdService> ServerSettingsViewController::getServices() const {
    // No client gives an empty list, which the table shows as the searching row.
    const auto client = client_.lock();
    return client ? client->getServices() : std::vector<pf::DnsSdService>{};
}

void ServerSettingsViewController::reloadTable() {
    // The table does not exist until loadView() has run; a call before that does nothing.
    if (tableView_) tableView_->reloadData();
}

void ServerSettingsViewController::startSearching() {
    const auto client = client_.lock();
    if (!client) return;
    // Stopping first makes this a restart, so it can be called again whenever a switch changes.
    client->stopSearching();
    client->startSearchingWithResolve(false);
    // Both switches rely on Bluetooth, so it stops only when the two are off. With peer-to-peer on
    // and the Bluetooth switch off it still runs.
    if (includeBluetoothSwitch_->isOn() || includePeerToPeerSwitch_->isOn()) {
        client->startBluetooth();
    } else {
        client->stopBluetooth();
    }
}

void ServerSettingsViewController::setConnectedLights() {
    const auto client = client_.lock();
    Lights lights;
    const auto usb = client ? client->USBConn() : nullptr;
    // The links are ranked: a USB connection sets the USB light alone, otherwise Wi-Fi is judged,
    // and the peer-to-peer light is worked out only when Wi-Fi is not connected. Lights not set
    // here keep the defaults of Lights.
    if (usb && usb->isConnected()) {
        lights.usb = Light::Green;
    } else if (client) {
        lights.wifi = client->isConnectedWIFI() ? Light::Green : Light::Red;
        if (!client->isConnectedWIFI()) {
            // Counts the two peer-to-peer links: Bluetooth up and Wi-Fi Direct down gives 1 and
            // yellow, both up gives 2 and green, neither gives red.
            const int up = int{client->isConnectedBluetooth()} + int{client->isConnectedWIFIDirect()};
            lights.peerToPeer = up == 2 ? Light::Green : up == 1 ? Light::Yellow : Light::Red;
        }
    }
    lights_ = lights;
    setLight(*connectionLightWIFI_, lights.wifi);
    setLight(*connectionLightPeerToPeer_, lights.peerToPeer);
    setLight(*connectionLightUSB_, lights.usb);
}

void ServerSettingsViewController::setLight(pf::ImageView& view, Light light) {
    // Every value other than green and yellow gets the red picture.
    const char* name = light == Light::Green ? kLightGreen : light == Light::Yellow ? kLightYellow : kLightRed;
    view.setImage(pf::Image::named(name, pf::Screen::main().scale()));
}

void ServerSettingsViewController::setLightsLater(pf::TimeInterval delay) {
    // Replaces an update still waiting, so flipping the switch twice quickly gives one update,
    // timed from the second flip.
    pf::RunLoop::main().cancelPerforms(this, kCallSetLights);
    std::weak_ptr<ServerSettingsViewController> weak = sharedAs<ServerSettingsViewController>();
    pf::RunLoop::main().performAfter(delay, weak, kCallSetLights, [weak] {
        if (auto alive = weak.lock()) alive->setConnectedLights();
    });
}

// --- Actions -------------------------------------------------------------------------------

void ServerSettingsViewController::buttonDone() {
    const bool noIP = txtIP_->text().empty();
    const bool noPort = txtPort_->text().empty();
    // With half an address the screen stays open: nothing is saved, the search goes on and the
    // delegate hears nothing until the user completes or clears it.
    if (noIP && !noPort) return Utils::displayAlertText(kMissingIPText, kMissingIPTitle);
    if (!noIP && noPort) return Utils::displayAlertText(kMissingPortText, kMissingPortTitle);
    // Saved before the delegate is told, so that whatever it does next finds the new settings in
    // the store.
    saveSettings();
    if (auto client = client_.lock()) client->stopSearching();
    if (auto delegate = delegate_.lock()) delegate->doneClicked();
}

void ServerSettingsViewController::switchIncludePeerToPeerChange() {
    const bool on = includePeerToPeerSwitch_->isOn();
    pf::logf(pf::LogLevel::Info, "Switch %d", on ? 1 : 0);
    auto store = defaults();
    store.setBool(on, ClientSettings::kIncludesPeerToPeer);
    store.synchronize();
    Utils::msgBox(on ? kEnablePeerToPeer : kDisablePeerToPeer);
    // Reads the switch itself, so it starts or stops Bluetooth to match the new position.
    startSearching();
    setConnectedLights();
}

void ServerSettingsViewController::switchIncludeUSBChange() {
    const bool on = includeUSBSwitch_->isOn();
    auto store = defaults();
    store.setBool(on, ClientSettings::kIncludesUSB);
    store.synchronize();
    const auto client = client_.lock();
    if (on) {
        Utils::msgBox(kEnableUSB);
        if (client) client->startUSBConnectivity();
    } else {
        Utils::msgBox(kDisableUSB);
        if (client) client->stopUSBConnectivity();
        // Only switching off restarts the search; switching on just starts the USB side.
        startSearching();
    }
    // The lights are read after a delay and not at once, so they show the state the connection has
    // reached by then.
    setLightsLater(kUSBLightsDelay);
    usbRefreshButton_->setHidden(!on);
}

void ServerSettingsViewController::switchIncludeBluetoothChange() {
    pf::logf(pf::LogLevel::Info, "Switch %d", includeBluetoothSwitch_->isOn() ? 1 : 0);
    auto store = defaults();
    store.setBool(includePeerToPeerSwitch_->isOn(), ClientSettings::kIncludesPeerToPeer);
    store.synchronize();
    startSearching();
    setConnectedLights();
}

void ServerSettingsViewController::USBRefreshConnection() {
    if (auto client = client_.lock()) client->connectToServer();
    // Takes the place of an update still waiting from the USB switch.
    setLightsLater(kRefreshLightsDelay);
}

// --- Connection history --------------------------------------------------------------------

void ServerSettingsViewController::buttonShowConnectionHistory() {
    // The pointer doubles as the "history is open" mark, so a second tap does not stack another
    // one on top.
    if (connectionHistoryController_) return;
    // The keyboard would cover the history's buttons and type into a field hidden under it.
    endTyping();
    // Without a client the history still opens, with a default WakeOnLan.
    const auto client = client_.lock();
    connectionHistoryController_ =
        std::make_shared<ConnectionHistoryController>(client ? client->wakeOnLan() : WakeOnLan());
    connectionHistoryController_->setDelegate(sharedAs<ServerSettingsViewController>());
    auto historyView = connectionHistoryController_->view();
    // Stops short of the bottom by the placeholder bar's height, so the tab bar stays usable while
    // the history is open.
    const double height = view()->frame().size.height - dummyTabBar_->frame().size.height;
    historyView->setFrame({0, 0, pf::Screen::main().bounds().width(), height});
    view()->addSubview(historyView);
}

void ServerSettingsViewController::closeConnectionHistory() {
    // A repeated close finds the pointer already moved away and does nothing.
    if (!connectionHistoryController_) return;
    connectionHistoryController_->view()->removeFromSuperview();
    // Released once the history's own call that closed it has returned.
    pf::RunLoop::main().post([closed = std::move(connectionHistoryController_)] {});
}

// --- Server list ---------------------------------------------------------------------------

std::vector<std::string> ServerSettingsViewController::listedNames() {
    std::vector<std::string> names;
    const int rows = tableViewNumberOfRowsInSection(*tableView_, 0);
    // With no services there is still one row, and the searching text stands in for its name.
    const auto services = getServices();
    for (int row = 0; row < rows; ++row) {
        names.push_back(services.empty() ? searchingForServicesString_ : services[static_cast<std::size_t>(row)].name);
    }
    return names;
}

int ServerSettingsViewController::tableViewNumberOfRowsInSection(pf::TableView&, int) {
    // At least one row even with nothing found, so the placeholder has a place: a count of 0 gives
    // 1, a count of 3 stays 3.
    return std::max(1, getCombinedServiceCount());
}

std::shared_ptr<pf::TableViewCell> ServerSettingsViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                                pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
    // A reused cell brings along what its last row set. Without these resets a server could appear
    // in the placeholder's grey or with another server's checkmark, or be ignored when tapped
    // because of the old tag.
    cell->textLabel()->setTextColor(pf::Color::black());
    cell->setAccessoryType(pf::TableViewCellAccessoryType::None);
    cell->imageView()->setImage(nullptr);
    cell->setTag(0);
    const auto services = getServices();
    if (services.empty()) {
        cell->textLabel()->setText(searchingForServicesString_);
        cell->textLabel()->setTextColor(pf::Color::white(0.5, 0.5));
        // Marks the cell itself, so a later tap can be judged by what was on screen and not by the
        // list at that moment.
        cell->setTag(kPlaceholderTag);
    } else if (path.row < static_cast<int>(services.size())) {
        const std::string& name = services[static_cast<std::size_t>(path.row)].name;
        cell->textLabel()->setText(name);
        cell->imageView()->setImage(pf::Image::named(kServerIcon, pf::Screen::main().scale()));
        const auto client = client_.lock();
        const auto connected = client ? client->getConnectedServerName() : std::nullopt;
        // Servers are matched by name. With a manual address stored no row is checked, even if a
        // listed server has the connected name.
        if (connected && *connected == name && !usingIP()) {
            cell->setAccessoryType(pf::TableViewCellAccessoryType::Checkmark);
        }
    }
    cell->setAccessibilityLabel(cell->textLabel()->text());
    return cell;
}

std::optional<pf::IndexPath> ServerSettingsViewController::tableViewWillSelectRowAtIndexPath(pf::TableView&,
                                                                                             pf::IndexPath path) {
    // Must come before usingIP(), which reads the store: an address just typed then already
    // counts.
    saveSettings();
    // Returning nothing refuses the selection, as a stored address takes precedence over the list
    // and the searching row is no server.
    if (usingIP() || getServices().empty()) return std::nullopt;
    return path;
}

void ServerSettingsViewController::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    const auto cell = table.cellForRowAtIndexPath(path);
    // Services may have arrived since this cell was drawn; going by the row alone would connect to
    // a server the user has not seen.
    if (cell && cell->tag() == kPlaceholderTag) return;
    const auto services = getServices();
    // The list is fetched afresh and may have become shorter since the row was drawn.
    if (path.row < 0 || path.row >= static_cast<int>(services.size())) return;
    if (auto client = client_.lock()) client->resolveService(services[static_cast<std::size_t>(path.row)], kResolveTimeout);
    if (auto delegate = delegate_.lock()) delegate->selectedServer();
}

// --- Typing --------------------------------------------------------------------------------

void ServerSettingsViewController::moveContent(double y) {
    // Holds the content view and not the controller, so a running animation does not keep the
    // controller alive.
    pf::View::animate(kMoveDuration, [content = contentView_, y] {
        pf::Rect frame = content->frame();
        frame.origin.y = y;
        content->setFrame(frame);
    });
}

void ServerSettingsViewController::textFieldDidBeginEditing(pf::TextField&) {
    // Going from one field to the other begins editing again with the content already shifted.
    // Recording the position then would replace an origY_ of 0 with -176, and the list would never
    // come back down.
    if (keyboardShown_) return;
    origY_ = static_cast<std::int32_t>(contentView_->frame().origin.y);
    keyboardShown_ = true;
    // Shifts by the bottom part's own top: at 176 the content goes to -176, which puts the address
    // fields directly under the title bar.
    moveContent(-bottomView_->frame().origin.y);
    contentView_->superview()->bringSubviewToFront(contentView_);
}

bool ServerSettingsViewController::textFieldShouldReturn(pf::TextField& field) {
    // Saved before the reload, because the checkmarks depend on the stored address. Unlike "Done",
    // half an address raises no alert here; it is just not stored.
    saveSettings();
    reloadTable();
    // Cleared here so that a later endTyping() does nothing and the next edit records a fresh
    // position.
    keyboardShown_ = false;
    moveContent(origY_);
    field.resignFirstResponder();
    return true;
}

} // namespace trevlin
