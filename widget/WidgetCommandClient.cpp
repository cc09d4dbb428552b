/*
 * Drives one login at a time over WidgetConnection and turns the server's records into media state
 * and calls on the panel. connectToServer picks the target; once the streams open the connection
 * calls back for the login, and a "YES" answer marks the panel connected. Inbound records go
 * through processCommand, where the application list and the icons, arriving in either order, meet
 * in processAppData. Some keys go out late, so the delayed-key state also decides when the link
 * may close after the widget goes away. Members are touched on the main queue; the background step
 * works on copies.
 */
#include "widget/WidgetCommandClient.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFields.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "widget/Reachability.h"
#include "widget/WidgetClientDefaults.h"
#include "widget/WidgetBase64.h"
#include "widget/WidgetRecordFields.h"

namespace trevlin::widget {

namespace {

// Names under which calls wait on the main run loop. Only the volume-down one is cancelled by
// name; the destructor drops whatever is still waiting.
constexpr std::string_view kCallPreShowAlbumInfo = "preShowAlbumInfo";
constexpr std::string_view kCallVolumeDown = "volumeDownDelayed";
constexpr std::string_view kCallProgramKey = "programKey";
constexpr std::string_view kCallMediaIcon = "setMediaIconImage";
// No record is read past its sixth field (the track update's playing flag).
constexpr std::size_t kFieldsRead = 6;

std::string text(std::string_view view) { return std::string(view); }

} // namespace

WidgetCommandClient::Environment WidgetCommandClient::defaultEnvironment() {
    return defaultWidgetClientEnvironment<Environment>();
}

std::shared_ptr<WidgetCommandClient> WidgetCommandClient::create(Environment environment, WidgetDisplay& display) {
    return std::make_shared<WidgetCommandClient>(Key{}, std::move(environment), display);
}

// The connection is built from environment_.connection, which relies on environment_ being
// declared ahead of connection_ in the class.
WidgetCommandClient::WidgetCommandClient(Key, Environment environment, WidgetDisplay& display)
    : environment_(std::move(environment)), display_(display),
      connection_(WidgetConnection::create(environment_.connection, *this)) {}

WidgetCommandClient::~WidgetCommandClient() {
    // The connection keeps a plain reference to this client as its delegate, so it is closed
    // before the members go.
    pf::RunLoop::main().cancelPerforms(this);
    connection_->close();
}

// --- Connecting ------------------------------------------------------------------------

void WidgetCommandClient::connectToServer() {
    // An empty wifiStatus counts as no network. The return comes before any state changes, so
    // icons and flags of the last link stay as they were.
    if (!environment_.wifiStatus || environment_.wifiStatus() != Reachability::ReachableViaWiFi) {
        display_.didConnect(false, kMsgNoNetwork, kMsgNoNetworkDetail);
        return;
    }
    // A new link starts with the flag down, so its first program key may again be preceded by a
    // mode switch. Raising the generation makes storeIcons drop batches that are still being
    // decoded.
    supressPlayerRefresh_ = false;
    media_.appIcons.clear();
    ++iconGeneration_;
    const std::string spacer = display_.computerNameSpacerText();
    // A stored manual address wins over the remembered computer name, and no search is started for
    // it.
    if (const auto address = store_.manualAddress()) {
        const std::string target = address->host + ":" + std::to_string(address->port);
        display_.setComputerNameLabelText("Connecting to: " + spacer + target);
        // Before the connection, whose refusal of the address is shown at once.
        display_.didConnect(false, kMsgConnecting, target);
        connection_->connectToAddress(address->host, address->port);
        return;
    }
    const auto name = store_.lastConnectedComputerName();
    display_.setComputerNameLabelText(name ? "Connecting to: " + spacer + *name : std::string(kMsgConnecting));
    display_.didConnect(false, kMsgConnecting, name);
    // Without a name the first service found is taken. With one, the connection falls back to the
    // first service it saw if the search time runs out without a match.
    connection_->startSearching(name);
}

void WidgetCommandClient::setViewLoaded(bool loaded) {
    if (loaded) {
        // The widget came back before the delayed key went out, so that key must no longer close
        // the link; keepOpen likewise calls off a close that waits for queued bytes.
        closeAfterDelayedKeys_ = false;
        connection_->keepOpen();
        return;
    }
    // A press the user made before closing the notification centre still reaches the
    // computer: the link, open or on its way, stays until it has gone out, at most the
    // program key's second.
    if ((didPressVolumeDown_ || pendingProgramKeys_ > 0) &&
        (connection_->isStreamsConnected() || connection_->isConnecting())) {
        closeAfterDelayedKeys_ = true;
        return;
    }
    // A key already sent may still wait for room in the socket.
    connection_->closeOnceSent();
}

// Closes only when the last delayed key is out. With a volume press and a program key both
// waiting, the volume call at 0.2 s still finds pendingProgramKeys_ at 1 and returns; the program
// key's call at 1 s closes.
void WidgetCommandClient::delayedKeySent() {
    if (!closeAfterDelayedKeys_ || didPressVolumeDown_ || pendingProgramKeys_ > 0) return;
    closeAfterDelayedKeys_ = false;
    // The key may still wait for room in the socket.
    connection_->closeOnceSent();
}

void WidgetCommandClient::connectionRetry() {
    display_.setupHeight();
    connectToServer();
    display_.updateComputerLabel();
}

void WidgetCommandClient::connectionWillOpenService(const std::string& serviceName) {
    display_.setComputerNameLabelText(serviceName);
    display_.updateComputerLabel();
}

void WidgetCommandClient::connectionOpened() { loginToServer(); }

// When a link breaks, the connection may already have run connectionRetry, which shows
// "Connecting..."; the text set here comes after it and replaces it. Failures to find, resolve or
// open a server get the error screen, the others a status line.
void WidgetCommandClient::connectionFailed(WidgetConnectionFailure failure) {
    switch (failure) {
    case WidgetConnectionFailure::NothingFound: display_.showErrorScreen(kErrNotFound); break;
    case WidgetConnectionFailure::NotResolved: display_.showErrorScreen(kErrNotResolved); break;
    case WidgetConnectionFailure::MissingStreams: display_.showErrorScreen(kErrNoStreams); break;
    case WidgetConnectionFailure::OpenTimedOut:
    case WidgetConnectionFailure::LoginTimedOut:
        display_.didConnect(false, kMsgTimedOut, kMsgConnectThroughApp);
        break;
    case WidgetConnectionFailure::StreamError:
    case WidgetConnectionFailure::Overflow:
        display_.didConnect(false, kMsgUnableToConnect, kMsgConnectThroughApp);
        break;
    case WidgetConnectionFailure::LostConnection:
    case WidgetConnectionFailure::WriteFailed:
        display_.didConnect(false, kMsgLostConnection, kMsgTryingToReconnect);
        break;
    }
}

void WidgetCommandClient::loginToServer() {
    // The password is looked up for the server actually reached, which after a fallback search may
    // be another computer than the remembered one. It is kept so that a refusal can be told apart
    // as wrong or missing; a missing one is sent as an empty field.
    const auto& server = connection_->server();
    lastConnectedPassword_ = server ? store_.passwordFor(*server) : std::nullopt;
    sendCommandString({text(CommandWords::kConnect), lastConnectedPassword_.value_or(""), "", environment_.deviceName,
                       "2", "2"});
}

// --- Outbound --------------------------------------------------------------------------

void WidgetCommandClient::sendKey(const std::string& key) { sendCommandString({text(CommandWords::kKey), "-1", key, ""}); }

// With the flag down and no managed player current, a mode switch goes out at once and the key one
// second later. Otherwise the key goes straight out. The flag then stays up until connectToServer
// or an inbound mode switch lowers it.
void WidgetCommandClient::sendProgramKey(const std::string& key) {
    const std::vector<std::string> record{text(CommandWords::kProgramKey), key};
    const bool managed = media_.currentMediaAppName && isManagedProgram(*media_.currentMediaAppName);
    if (supressPlayerRefresh_ || managed) {
        sendCommandString(record);
    } else {
        // The server brings its media application to the front before the key.
        sendCommandString({text(CommandWords::kSwitchMode), "MEDIA"});
        const std::weak_ptr<WidgetCommandClient> weak = weak_from_this();
        ++pendingProgramKeys_;
        pf::RunLoop::main().performAfter(kProgramKeyDelay, weak, std::string(kCallProgramKey), [weak, record] {
            const auto self = weak.lock();
            if (!self) return;
            // Lowered before delayedKeySent, which would otherwise still count this key as
            // waiting. The record is sent in between, so that a close waits for its bytes too.
            --self->pendingProgramKeys_;
            self->sendCommandString(record);
            self->delayedKeySent();
        });
    }
    supressPlayerRefresh_ = true;
}

// One tap means volume down, two within 0.2 s mean mute. Taps at 0 and 0.1 s send only VOLMUTE;
// taps at 0 and 0.3 s send VOLDOWN at 0.2 and 0.5 s.
void WidgetCommandClient::volumeDownButtonTap() {
    // Without this the first tap's VOLDOWN would still follow the mute.
    pf::RunLoop::main().cancelPerforms(this, kCallVolumeDown);
    if (didPressVolumeDown_) {
        didPressVolumeDown_ = false;
        sendKey("VOLMUTE");
        return;
    }
    didPressVolumeDown_ = true;
    const std::weak_ptr<WidgetCommandClient> weak = weak_from_this();
    pf::RunLoop::main().performAfter(kVolumeDownWindow, weak, std::string(kCallVolumeDown), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->didPressVolumeDown_ = false;
        self->sendKey("VOLDOWN");
        self->delayedKeySent();
    });
}

void WidgetCommandClient::sleepComputer() { sendCommandString({text(CommandWords::kSendSystemAction), "SLEEP"}); }

// Only the first row with this key decides. It needs "1" in its second field and a fourth field
// for the switch; a running row of three fields, or no row at all, ends in RUN.
void WidgetCommandClient::didTapAppButton(const std::string& key) {
    for (const auto& sub : media_.appListData) {
        if (sub.size() < 3 || sub[2] != key) continue;
        if (sub[1] == "1" && sub.size() >= 4) {
            sendCommandString({text(CommandWords::kSendProgramAction), "SWITCH", sub[3], sub[0], "0"});
            return;
        }
        break;
    }
    sendCommandString({text(CommandWords::kSendProgramAction), "RUN", key});
}

// --- Inbound ---------------------------------------------------------------------------

void WidgetCommandClient::processCommand(const std::string& record) {
    if (record.empty()) return;
    // As in the app: a server's text goes into the shared settings, whose property-list form
    // holds neither NUL bytes nor broken UTF-8.
    if (record.find('\0') != std::string::npos || !pf::isValidUtf8(record)) {
        pf::logf(pf::LogLevel::Warning, "Ignored a record that is not well-formed text");
        return;
    }
    const LeadingFields<kFieldsRead> f(record, RecordFormat::kFieldSeparator);
    const auto word = f[0];
    if (word == CommandWords::kAppIcon) {
        if (f.size() >= 2) decodeIcons(text(f[1]));
    } else if (word == CommandWords::kAppList) {
        if (f.size() < 2) return;
        media_.appListData.clear();
        InboundList::forEach(f[1], kAppListBounds, "Application", [this](InboundList::Fields sub) {
            media_.appListData.emplace_back(sub.begin(), sub.end());
        });
        processAppData();
    } else if (word == CommandWords::kSwitchMode) {
        if (f.size() < 3) return;
        media_.currentAppName = text(f[2]);
        if (f[1] == "MEDIA") {
            media_.currentMediaAppName = text(f[2]);
            display_.updateComputerLabel();
            // The shared settings file has a size cap the app's own writes need room under.
            if (f[2].size() <= WidgetSharedStore::kMaxMediaAppNameLength) {
                store_.setLastMediaAppName(text(f[2]));
            } else {
                pf::logf(pf::LogLevel::Warning, "Media application name of %zu bytes not stored", f[2].size());
            }
            display_.updateMediaIconImage();
        }
        display_.updatePlayerState();
        // Lowered only after updatePlayerState, during which the panel can still read the old
        // value through supressPlayerRefresh().
        supressPlayerRefresh_ = false;
    } else if (word == CommandWords::kMediaAlbumUpdate) {
        if (f.size() < 5) return;
        media_.albumName = text(f[1]);
        media_.artistName = text(f[2]);
        media_.artworkFileName = text(f[3]);
        // This name also steers sendProgramKey and the icon choice in storeIcons. Unlike the name
        // from a mode switch, it is not written to the shared store.
        media_.currentMediaAppName = text(f[4]);
        display_.updateTrackInfo();
    } else if (word == CommandWords::kMediaTrackUpdate) {
        if (f.size() < 6) return;
        media_.trackName = text(f[1]);
        media_.trackNumber = RecordFields::intValue(f[2]);
        media_.trackDuration = RecordFields::floatValue(f[3]);
        media_.trackPosition = RecordFields::floatValue(f[4]);
        media_.isPlaying = RecordFields::intValue(f[5]) != 0;
        // The position holds for this moment only: 30 s captured at uptime 100 means 40 s at
        // uptime 110 if the track kept playing.
        media_.trackPositionCaptureTime = pf::Clock::uptime();
        display_.updateTrackInfo();
        display_.updatePlayerTrackPosition();
    } else if (word == CommandWords::kConnected) {
        if (f.size() < 2) return;
        // Any answer ends the login timeout, a refusal included; otherwise the link would later be
        // dropped as timed out while the password error is showing.
        connection_->loginAnswered();
        if (f[1] == "YES") {
            display_.didConnect(true, std::nullopt, std::nullopt);
            const std::weak_ptr<WidgetCommandClient> weak = weak_from_this();
            pf::RunLoop::main().performAfter(kAlbumInfoDelay, weak, std::string(kCallPreShowAlbumInfo), [weak] {
                if (const auto self = weak.lock()) self->display_.preShowAlbumInfo();
            });
        } else {
            display_.showErrorScreen(lastConnectedPassword_ ? kErrWrongPassword : kErrPasswordRequired);
        }
    }
}

// The payload and the generation are copied before leaving the main queue, so the background block
// reads no member.
void WidgetCommandClient::decodeIcons(const std::string& payload) {
    const std::weak_ptr<WidgetCommandClient> weak = weak_from_this();
    const unsigned generation = iconGeneration_;
    pf::DispatchQueue::getGlobalQueue()->async([weak, payload, generation] {
        std::vector<DecodedIcon> icons;
        InboundList::forEach(payload, kAppIconListBounds, "Application icon", [&icons](InboundList::Fields sub) {
            if (sub.size() >= 3) icons.push_back({text(sub[0]), text(sub[1]), base64DataFromString(sub[2])});
        });
        // The lambda is mutable because in a const one the captured icons could not be moved on,
        // only copied.
        pf::DispatchQueue::main()->async([weak, icons = std::move(icons), generation]() mutable {
            if (const auto self = weak.lock()) self->storeIcons(std::move(icons), generation);
        });
    });
}

void WidgetCommandClient::storeIcons(std::vector<DecodedIcon> icons, unsigned generation) {
    // A batch begun at generation 3 is dropped once connectToServer has raised the count to 4.
    // Both happen on the main queue, so no lock is needed.
    if (generation != iconGeneration_) return;
    // Each icon named for the media application would replace the one before: only the
    // last is decoded.
    const auto named = media_.currentMediaAppName
                           ? std::find_if(icons.rbegin(), icons.rend(),
                                          [&](const DecodedIcon& icon) { return icon.name == *media_.currentMediaAppName; })
                           : icons.rend();
    if (named != icons.rend()) {
        // Must come before the loop that moves the data out, since named points into icons.
        const auto image = WidgetMediaState::iconPicture(named->data);
        if (isManagedProgram(named->name)) {
            // The server's own icon update for a managed player comes first.
            const std::weak_ptr<WidgetCommandClient> weak = weak_from_this();
            pf::RunLoop::main().performAfter(kManagedIconDelay, weak, std::string(kCallMediaIcon), [weak, image] {
                if (const auto self = weak.lock()) self->display_.setMediaIconImage(image);
            });
        } else {
            display_.setMediaIconImage(image);
        }
    }
    std::vector<std::pair<std::string, pf::Data>> stored;
    stored.reserve(icons.size());
    // The name has served its purpose above; from here an icon is known by its key alone, which
    // processAppData matches with the third field of a list row.
    for (auto& icon : icons) stored.emplace_back(std::move(icon.key), std::move(icon.data));
    media_.setIcons(std::move(stored));
    processAppData();
}

// Cuts the icons down to the media applications, in the order of the application list. It runs
// after either list arrives and does nothing until both are there. A row of five or more fields is
// picked when its fifth is "MEDIA" or its name is a managed program; a shorter one only for a
// managed name.
void WidgetCommandClient::processAppData() {
    if (media_.appIcons.empty() || media_.appListData.empty()) return;
    // Indexed once: a list and the icons held each run to thousands.
    std::unordered_map<std::string_view, pf::Data*> held;
    held.reserve(media_.appIcons.size());
    // The index views the keys inside appIcons, so these must stay unchanged until the lookups
    // end; only the data is moved out. For a key held twice the first icon counts.
    for (auto& [key, data] : media_.appIcons) held.emplace(key, &data);
    std::unordered_set<std::string_view> picked;
    decltype(media_.appIcons) selected;
    bool running = false;
    bool any = false;
    for (const auto& sub : media_.appListData) {
        if (sub.empty()) continue;
        bool pick = false;
        if (sub.size() >= 5) {
            pick = sub[4] == "MEDIA" || isManagedProgram(sub[0]);
        } else if (isManagedProgram(sub[0])) {
            pick = true;
        } else {
            running = true;
        }
        // A row without a third field has no key to look up, so it neither adds an icon nor counts
        // towards showing the list.
        if (!pick || sub.size() < 3) continue;
        if (sub[1] == "1") running = true;
        // The insert runs only when an icon was found. For two rows with one key the second insert
        // fails, which keeps an emptied icon from being added again.
        if (const auto icon = held.find(sub[2]); icon != held.end() && picked.insert(sub[2]).second) {
            // Each key is picked once: its icon moves into the list rather than being copied.
            selected.emplace_back(sub[2], std::move(*icon->second));
        }
        // Set even when no icon was held for the row, so a missing picture does not keep the list
        // from being shown.
        any = true;
    }
    // Icons that were not picked are discarded here, and the views in held are not valid after
    // this.
    media_.appIcons = std::move(selected);
    // The two conditions may be met by different rows: a short unmanaged row sets running without
    // being picked.
    if (running && any) display_.showMediaAppList();
}

} // namespace trevlin::widget
