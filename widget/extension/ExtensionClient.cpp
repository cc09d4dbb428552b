/*
 * Drives a remote control for a computer over a WidgetConnection: it connects and logs in, sends
 * key, mode and application commands, and turns the records that come back into state and delegate
 * calls. connectToServer starts a try, connectionOpened sends the login, and processCommand takes
 * each record in by its first field. Media, application and slide state set there is what the
 * later queries and senders read. Icon lists are decoded on a background queue and stored back on
 * the main queue, unless a new connect came between. Album art is taken from a received file
 * first, else through a web lookup with a time limit.
 */
#include "widget/extension/ExtensionClient.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/InboundList.h"
#include "Classes/connection/codec/RecordFields.h"
#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Executor.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/PercentEncoding.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"
#include "widget/Reachability.h"
#include "widget/WidgetClientDefaults.h"
#include "widget/WidgetCommandClient.h"
#include "widget/WidgetBase64.h"
#include "widget/WidgetRecordFields.h"
#include "widget/WidgetViewController.h"

namespace trevlin::widget {

namespace {

// Names the delayed sends are filed under in the run loop. sendVolumeDown cancels by its own name,
// so a program key still waiting for the same client is left alone.
constexpr std::string_view kCallVolumeDown = "volumeDownDelayed";
constexpr std::string_view kCallProgramKey = "programKey";
constexpr const char* kSlidesDirectoryName = "slides";
// No record is read past its sixth field (the track update's playing flag).
constexpr std::size_t kFieldsRead = 6;

// Copies the characters out, so what is kept no longer depends on the buffer the view points into.
std::string text(std::string_view view) { return std::string(view); }

// A slide a remote can page to: kept, other numbers would grow the show's texts with every record.
bool isSlideNumber(int index) { return index >= 1 && index <= ExtensionClient::kMaxSlideCount; }


bool isWebURL(const std::string& url) {
    std::string lower(url.substr(0, 8));
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto rest = [&url](std::size_t from) { return url.size() > from && url[from] != '/'; };
    return (lower.rfind("http://", 0) == 0 && rest(7)) || (lower.rfind("https://", 0) == 0 && rest(8));
}

// One album-art lookup: the service's answer names the picture, which is then fetched, each
// over the web only and within its cap. A server may send within its idle time-out for ever:
// the whole ends within kArtLookupLimit, so its caller is always answered, on the main queue.
// Main thread; the pending time limit holds the lookup until it ends.
class ArtLookup final : public std::enable_shared_from_this<ArtLookup> {
public:
    using Done = std::function<void(std::optional<pf::Data>)>;

    // Nothing runs until start, which calls shared_from_this and so needs the lookup to be owned
    // by a shared_ptr already.
    ArtLookup(std::shared_ptr<pf::HttpClient> http, Done done) : http_(std::move(http)), done_(std::move(done)) {}

    // Fetches twice: the first answer is the text of the picture's address, the second the
    // picture's bytes. Each failure on the way ends in finish with no picture. The time limit is
    // set before the first get because a refused address calls finish at once, and finish has to
    // find the limit there to cancel it.
    void start(const std::string& lookupURL) {
        const auto self = shared_from_this();
        pf::RunLoop::main().performAfter(ExtensionClient::kArtLookupLimit, self, "artLookupLimit", [self] {
            pf::logf(pf::LogLevel::Warning, "Album art lookup not done in %.0f s: given up", ExtensionClient::kArtLookupLimit);
            self->finish(std::nullopt);
        });
        // The fetch callbacks hold the lookup weakly. They live in handlers given to the task that
        // the lookup itself keeps, so strong holds there could tie the two together past the end.
        const std::weak_ptr<ArtLookup> weak = self;
        get(lookupURL, ExtensionClient::kArtURLLimit, [weak](std::optional<pf::Data> answer) {
            const auto self = weak.lock();
            if (!self) return;
            if (!answer) return self->finish(std::nullopt);
            std::string url(answer->begin(), answer->end());
            while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
            // This address was chosen by the service, so it goes through the same web check in get
            // as the first, with the cap for pictures in place of the one for addresses.
            self->get(url, ExtensionClient::kArtLimit, [weak](std::optional<pf::Data> art) {
                if (const auto self = weak.lock()) self->finish(std::move(art));
            });
        });
    }

private:
    using Then = std::function<void(std::optional<pf::Data>)>;

    // Runs one fetch and hands its body to then, or nothing on a refused address, a failure, a
    // status other than 200 or an empty body. The two fetches follow each other and share status_,
    // body_ and task_, so only one may be under way at a time.
    void get(const std::string& url, std::size_t cap, Then then) {
        if (!isWebURL(url)) return then(std::nullopt);
        pf::HttpRequest request;
        request.url = url;
        request.timeoutInterval = ExtensionClient::kWebTimeout;
        request.cachePolicy = pf::HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData;
        request.maxResponseBytes = cap;
        // Left over from the first fetch, a status of 200 could pass for the second one's, and old
        // bytes would stand before the new.
        status_ = 0;
        body_.clear();
        const std::weak_ptr<ArtLookup> weak = weak_from_this();
        pf::HttpHandlers handlers;
        handlers.onResponse = [weak](const pf::HttpResponse& response) {
            if (const auto self = weak.lock()) self->status_ = response.statusCode;
        };
        // The body may come in several pieces, so each is added to the end.
        handlers.onData = [weak](const pf::Data& bytes) {
            if (const auto self = weak.lock()) self->body_.insert(self->body_.end(), bytes.begin(), bytes.end());
        };
        handlers.onFinish = [weak, then] {
            const auto self = weak.lock();
            // finish cancels the task, yet a callback already on its way could still arrive;
            // finished_ keeps it from starting the second fetch or answering again.
            if (!self || self->finished_) return;
            if (self->status_ != 200 || self->body_.empty()) return then(std::nullopt);
            // The body is moved into the argument before then runs. That matters as then may call
            // get, which clears body_ for the next fetch.
            then(std::move(self->body_));
        };
        handlers.onFailure = [weak, then](const pf::Error&) {
            const auto self = weak.lock();
            if (self && !self->finished_) then(std::nullopt);
        };
        // Handlers are run on the main run loop, the same one the time limit fires on, so the
        // fields need no lock.
        task_ = http_->start(std::move(request), pf::executorFor(pf::RunLoop::main()), std::move(handlers));
    }

    // Ends the lookup once, whichever comes first: the picture, a failure or the time limit. Later
    // calls find finished_ set and do nothing, so done_ is moved from a single time.
    void finish(std::optional<pf::Data> art) {
        if (finished_) return;
        finished_ = true;
        if (task_) task_->cancel();
        task_.reset();
        // The callback is moved into the queued block and so outlives the lookup. Queuing it also
        // means the caller is answered after start has returned, even when the address was refused
        // on the spot.
        pf::DispatchQueue::main()->async([done = std::move(done_), art = std::move(art)]() mutable { done(std::move(art)); });
        // The last hold on the lookup: it ends here.
        pf::RunLoop::main().cancelPerforms(this);
    }

    std::shared_ptr<pf::HttpClient> http_;
    Done done_;
    std::shared_ptr<pf::HttpTask> task_;
    int status_ = 0;
    pf::Data body_;
    bool finished_ = false;
};

} // namespace

ExtensionClient::Environment ExtensionClient::defaultEnvironment() {
    return defaultWidgetClientEnvironment<Environment>();
}

// The client has to live in a shared_ptr: its methods call shared_from_this to stay alive through
// callbacks and weak_from_this for delayed work.
std::shared_ptr<ExtensionClient> ExtensionClient::create(Environment environment) {
    return std::make_shared<ExtensionClient>(Key{}, std::move(environment));
}

ExtensionClient::ExtensionClient(Key, Environment environment)
    : environment_(std::move(environment)), connection_(WidgetConnection::create(environment_.connection, *this)) {
    // Fills in a client only where the environment brought none, so getArtworkImageWithSize can
    // pass http on without a check.
    if (!environment_.http) environment_.http = std::make_shared<pf::HttpClient>();
}

// The connection was given a reference to this object as its delegate, so it is closed before the
// members go. Delayed sends are dropped first.
ExtensionClient::~ExtensionClient() {
    pf::RunLoop::main().cancelPerforms(this);
    connection_->close();
}

// --- Delegates -------------------------------------------------------------------------

void ExtensionClient::setConnectionStatus(const std::string& status) {
    if (delegate_) delegate_->setConnectionStatus(status);
}

// The state is cleared before the delegate hears of the failure, so a delegate that connects again
// from inside the call is not turned away by isConnecting_. Nothing here touches the client after
// that call, in which its owner may let go of it.
void ExtensionClient::failWithError(const std::string& error, const std::string& message) {
    isConnecting_ = false;
    lastDataReceived_.reset();
    if (delegate_) delegate_->failWithError(error, message);
}

void ExtensionClient::switchedToMode(int mode) {
    if (delegate_) delegate_->switchedToMode(mode);
    if (mediaDelegate_) mediaDelegate_->switchedToMode(mode);
    if (presentationDelegate_) presentationDelegate_->switchedToMode(mode);
    if (appSwitcherDelegate_) appSwitcherDelegate_->switchedToMode(mode);
}

// An empty list is not announced. A list record without entries therefore clears appList_ while
// the delegates hear nothing.
void ExtensionClient::notifyAppListUpdate() {
    if (appList_.empty()) return;
    if (appSwitcherDelegate_) appSwitcherDelegate_->gotAppListUpdate();
    if (presentationDelegate_) presentationDelegate_->gotAppListUpdate();
}

// --- Connecting ------------------------------------------------------------------------

void ExtensionClient::connectToServer() {
    if (isConnecting_) return;
    // The owner may let go of the client while told the status.
    const auto keep = shared_from_this();
    isConnecting_ = true;
    // Being off Wi-Fi is only logged; the try goes on, since a manual address may be reachable in
    // another way.
    if (!environment_.wifiStatus || environment_.wifiStatus() != Reachability::ReachableViaWiFi) {
        pf::logf(pf::LogLevel::Info, "Extension client connects without Wi-Fi");
    }
    // What belonged to the former link is dropped here. Raising iconGeneration_ makes decodeIcons
    // throw away results still being decoded from that link, and clearing supressPlayerRefresh_
    // makes the next program key for an unmanaged program ask for media mode again.
    connectedServerName_.clear();
    supressPlayerRefresh_ = false;
    ++iconGeneration_;
    if (const auto address = store_.manualAddress()) {
        setConnectionStatus("Connecting...");
        connection_->connectToAddress(address->host, address->port);
        return;
    }
    setConnectionStatus("Searching...");
    connection_->startSearching(store_.lastConnectedComputerName());
}

// Connects if the link is down or stale, then marks the application active so that the background
// limit no longer counts. The client is held because connectToServer tells a delegate the status,
// and its own hold ends when it returns.
void ExtensionClient::refreshConnection() {
    const auto keep = shared_from_this();
    if (!isConnected()) connectToServer();
    appActivate(true);
}

// Active means no time is stored. Otherwise the uptime is noted, and connectionReceivedRecord
// measures the stay in the background from it.
void ExtensionClient::appActivate(bool active) {
    if (active) lastDeactivedDate_.reset();
    else lastDeactivedDate_ = pf::Clock::uptime();
}

void ExtensionClient::disconnectFromServer() { letLinkGo(); }

void ExtensionClient::letLinkGo() {
    // A search, its resolve or the loop's next turn left running would link and log in
    // after all.
    connection_->close();
    // No failure follows: a try by address, opening or logging in, would stay "connecting"
    // with nothing on its way, and turn every later connect away.
    isConnecting_ = false;
}

// Open streams alone are not enough: data must also have come less than kStaleAfter ago. A failure
// resets lastDataReceived_, so the answer is then no until a new time is set.
bool ExtensionClient::isConnected() const {
    return connection_->isStreamsConnected() && lastDataReceived_ &&
           pf::Clock::uptime() - *lastDataReceived_ < kStaleAfter;
}

// From here on connectToServer is no longer turned away, though the login has not been answered
// yet.
void ExtensionClient::connectionWillOpenService(const std::string&) { isConnecting_ = false; }

void ExtensionClient::connectionRetry() {
    const auto keep = shared_from_this();
    connectToServer();
    // Told after connectToServer, so it replaces the "Connecting..." or "Searching..." that call
    // has just shown.
    setConnectionStatus("Reconnecting...");
}

// Sends the login as soon as the streams are open. The password is remembered because a refusal is
// worded by it: with one stored the user is told it is incorrect, without one that it is missing.
// A device "Tab" of type "Mini" is announced as "Tab - Mini", and as plain "Tab" when no type is
// set.
void ExtensionClient::connectionOpened() {
    const auto& server = connection_->server();
    lastConnectedPassword_ = server ? store_.passwordFor(*server) : std::nullopt;
    const auto& device = environment_.deviceName;
    connection_->send({text(CommandWords::kConnect), lastConnectedPassword_.value_or(""), "",
                       deviceTypeName_.empty() ? device : device + " - " + deviceTypeName_, "2", "3"});
}

// Sorts failures by whether the user is told. Most go through failWithError, which also clears the
// connecting state; a stream error or overflow clears the same two fields by hand and is only
// logged, so no message is shown for it.
void ExtensionClient::connectionFailed(WidgetConnectionFailure failure) {
    switch (failure) {
    case WidgetConnectionFailure::NothingFound:
        failWithError("Unable to connect", "Please connect through the Corvane app first and try again.");
        break;
    case WidgetConnectionFailure::NotResolved:
        failWithError("Unable to resolve host", "Please use the Corvane app to establish a connection and try again.");
        break;
    case WidgetConnectionFailure::MissingStreams:
        failWithError("Unable to connect", "Please use Corvane app to establish a connection and try again.");
        break;
    case WidgetConnectionFailure::OpenTimedOut:
    case WidgetConnectionFailure::LoginTimedOut:
        failWithError("Connection Timed out", "Please connect through Corvane and try again");
        break;
    case WidgetConnectionFailure::StreamError:
    case WidgetConnectionFailure::Overflow:
        // The reconnect loop is already trying again.
        isConnecting_ = false;
        lastDataReceived_.reset();
        pf::logf(pf::LogLevel::Warning, "Extension client stream failed; reconnecting");
        break;
    case WidgetConnectionFailure::LostConnection:
    case WidgetConnectionFailure::WriteFailed:
        failWithError("Lost connection", "Trying to reconnect...");
        break;
    }
}

// The time in the background is checked when a record arrives, not by a timer, so an idle link is
// not closed by this check. Without a stored deactivation time the limit does not apply.
void ExtensionClient::connectionReceivedRecord(const std::string& record) {
    if (lastDeactivedDate_ && pf::Clock::uptime() - *lastDeactivedDate_ > kBackgroundLimit) {
        pf::logf(pf::LogLevel::Info, "App went to BG, disconnect");
        letLinkGo();
    }
    processCommand(record);
}

// --- Senders ---------------------------------------------------------------------------

void ExtensionClient::sendProgramKey(const std::string& key) {
    // A failed write starts the reconnect loop, whose status may make the owner let go.
    const auto keep = shared_from_this();
    const std::vector<std::string> record{text(CommandWords::kProgramKey), key};
    const bool managed = isManagedProgram(modeMediaAppName_);
    if (supressPlayerRefresh_ || managed) {
        connection_->send(record);
    } else {
        connection_->send({text(CommandWords::kSwitchMode), "MEDIA"});
        // Held weakly, so a waiting key does not keep the client alive; if the client is gone by
        // then, the key is dropped.
        const std::weak_ptr<ExtensionClient> weak = weak_from_this();
        pf::RunLoop::main().performAfter(WidgetCommandClient::kProgramKeyDelay, weak, std::string(kCallProgramKey),
                                         [weak, record] {
                                             if (const auto self = weak.lock()) self->connection_->send(record);
                                         });
    }
    // Stays set until a mode record arrives or connectToServer runs, so a run of key presses
    // between those asks for the mode only once.
    supressPlayerRefresh_ = true;
}

// Goes out at once, with no mode switch before it and without touching supressPlayerRefresh_.
void ExtensionClient::sendProgramKey(const std::string& key, const std::string& param) {
    connection_->send({text(CommandWords::kProgramKey), key, param});
}

void ExtensionClient::sendPresentationGetSlide(int index) {
    connection_->send({text(CommandWords::kProgramKey), "PRESENTATIONGETSLIDE", std::to_string(index)});
}

void ExtensionClient::sendVolumeUp() { connection_->send({text(CommandWords::kKey), "-1", "VOLUP", ""}); }

void ExtensionClient::sendVolumeMute() { connection_->send({text(CommandWords::kKey), "-1", "VOLMUTE", ""}); }

// One button serves two commands. The first press waits for kVolumeDownWindow and is then sent as
// VOLDOWN; a second press inside that window cancels it and sends mute instead. A third quick
// press finds the flag cleared and opens a new window, so a single step down is sent late by the
// length of the window.
void ExtensionClient::sendVolumeDown() {
    pf::RunLoop::main().cancelPerforms(this, kCallVolumeDown);
    if (didPressVolumeDown_) {
        didPressVolumeDown_ = false;
        sendVolumeMute();
        return;
    }
    didPressVolumeDown_ = true;
    const std::weak_ptr<ExtensionClient> weak = weak_from_this();
    pf::RunLoop::main().performAfter(WidgetCommandClient::kVolumeDownWindow, weak, std::string(kCallVolumeDown), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->didPressVolumeDown_ = false;
        self->connection_->send({text(CommandWords::kKey), "-1", "VOLDOWN", ""});
    });
}

void ExtensionClient::runApplication(const std::string& key) {
    connection_->send({text(CommandWords::kSendProgramAction), "RUN", key});
}

void ExtensionClient::switchApplication(const std::string& application, const std::string& pid, bool isWindow) {
    // The process id goes before the application on the wire, the reverse of the parameter order.
    connection_->send({text(CommandWords::kSendProgramAction), "SWITCH", pid, application, isWindow ? "1" : "0"});
}

void ExtensionClient::switchToMode(int mode) {
    // Indexed by the mode's own value, so the order must follow the constants from MediaMode to
    // PresentationMode. A mode outside that range never reaches the table: it is sent as the bare
    // command with no name.
    static const char* const kModes[] = {nullptr, "MEDIA", "WEB", "PRESENTATION"};
    if (mode >= MediaMode && mode <= PresentationMode) connection_->send({text(CommandWords::kSwitchMode), kModes[mode]});
    else connection_->send({text(CommandWords::kSwitchMode)});
}

void ExtensionClient::sleepComputer() { connection_->send({text(CommandWords::kSendSystemAction), "SLEEP"}); }

// --- Inbound ---------------------------------------------------------------------------

void ExtensionClient::processCommand(const std::string& record) {
    if (record.empty()) return;
    // As in the widget: a server's text goes into the shared settings, which hold no NUL.
    if (record.find('\0') != std::string::npos || !pf::isValidUtf8(record)) {
        pf::logf(pf::LogLevel::Warning, "Ignored a record that is not well-formed text");
        return;
    }
    // A record may tell several delegates in turn; any of them may let go of the client.
    const auto keep = shared_from_this();
    const LeadingFields<kFieldsRead> f(record, RecordFormat::kFieldSeparator);
    const auto word = f[0];
    if (word == CommandWords::kAppIcon) {
        if (f.size() >= 2) decodeIcons(text(f[1]));
    } else if (word == CommandWords::kAppList) {
        if (f.size() >= 2) processAppList(text(f[1]));
    } else if (word == CommandWords::kSwitchMode) {
        if (f.size() < 3) return;
        media_.currentAppName = text(f[2]);
        if (f[1] == "MEDIA") {
            // The name is used for this session whatever its length; the limit below concerns only
            // the stored copy.
            modeMediaAppName_ = text(f[2]);
            // The shared settings file has a size cap the app's own writes need room under.
            if (f[2].size() <= WidgetCommandClient::kAppListBounds.maxFieldLength) {
                store_.setLastMediaAppName(modeMediaAppName_);
            } else {
                pf::logf(pf::LogLevel::Warning, "Media application name of %zu bytes not stored", f[2].size());
            }
            // Looks the name up in appList_ and icons_, so it finds a picture only if both lists
            // came before this record.
            updateMediaIconImage();
        } else if (f[1] == "PRESENTATION") {
            currentPresentationAppName_ = text(f[2]);
        }
        if (mediaDelegate_) mediaDelegate_->updatePlayerState();
        supressPlayerRefresh_ = false;
        // A mode name other than these three becomes OtherMode, and the delegates are told of it
        // like the rest.
        currentModeType_ = f[1] == "MEDIA" ? MediaMode : f[1] == "WEB" ? WebMode : f[1] == "PRESENTATION" ? PresentationMode : OtherMode;
        switchedToMode(currentModeType_);
    } else if (word == CommandWords::kMediaAlbumUpdate) {
        if (f.size() < 5) return;
        media_.albumName = text(f[1]);
        media_.artistName = text(f[2]);
        media_.artworkFileName = text(f[3]);
        media_.currentMediaAppName = text(f[4]);
        if (mediaDelegate_) mediaDelegate_->updateTrackInfo();
    } else if (word == CommandWords::kMediaTrackUpdate) {
        if (f.size() < 6) return;
        media_.trackName = text(f[1]);
        media_.trackNumber = RecordFields::intValue(f[2]);
        float duration = RecordFields::floatValue(f[3]);
        // Durations come in seconds or in milliseconds, told apart by size: 215000 is taken as
        // milliseconds and becomes 215, while 215 stays as it is. Exactly 10000 still counts as
        // seconds.
        if (duration > 10000) duration /= 1000;
        media_.trackDuration = duration;
        media_.trackPosition = RecordFields::floatValue(f[4]);
        media_.isPlaying = RecordFields::intValue(f[5]) != 0;
        // Noted beside the position so that it can be carried forward between updates: 40 seconds
        // captured at uptime 100 stands for 45 at uptime 105 while playing.
        media_.trackPositionCaptureTime = pf::Clock::uptime();
        if (mediaDelegate_) {
            mediaDelegate_->updateTrackInfo();
            mediaDelegate_->updatePlayerTrackPosition();
        }
    } else if (word == CommandWords::kAudioChanged) {
        if (f.size() < 2) return;
        audioVolume_ = RecordFields::floatValue(f[1]);
        if (mediaDelegate_) mediaDelegate_->updateTrackInfo();
    } else if (word == CommandWords::kPresentationSwitchSlide) {
        if (f.size() < 3) return;
        slideChange(RecordFields::intValue(f[1]), RecordFields::intValue(f[2]));
    } else if (word == CommandWords::kPresentationInfo) {
        if (f.size() < 2) return;
        presentationName_ = text(f[1]);
        if (presentationDelegate_) presentationDelegate_->gotPresentationInfo(presentationName_);
    } else if (word == CommandWords::kPresentationSlideList) {
        if (f.size() >= 2) slideTitles(text(f[1]));
    } else if (word == CommandWords::kPresentationSlideInfo) {
        if (f.size() >= 2) slideDetails(text(f[1]));
    } else if (word == CommandWords::kConnected) {
        if (f.size() < 2) return;
        // Called for a refusal as well as for a yes, since either one is an answer to the login.
        connection_->loginAnswered();
        if (f[1] == "YES") {
            isConnecting_ = false;
            if (f.size() >= 4) connectedServerName_ = text(f[3]);
            // processAppList reads OSTypeID_ to build display names, so it must be known before
            // the list comes. Another value than these two leaves the former one in place.
            if (f.size() >= 3) {
                if (f[2] == "MAC") OSTypeID_ = 0;
                else if (f[2] == "WIN") OSTypeID_ = 1;
            }
            if (delegate_) delegate_->didConnect();
        } else if (lastConnectedPassword_) {
            failWithError("Incorrect Password", "Please enter the correct password in the Corvane app and try again");
        } else {
            failWithError("Missing Password", "Please enter a password in the Corvane app and try again");
        }
    }
}

// Replaces the whole list. An entry needs name, running flag and key; a missing process id becomes
// "0", and the last three values are taken only when all of them are there.
void ExtensionClient::processAppList(const std::string& payload) {
    appList_.clear();
    isPresentationProgramRunning_ = false;
    // Where each key stands: a key sent twice is one entry, found without a walk of the list.
    std::unordered_map<std::string, std::size_t> position;
    InboundList::forEach(payload, WidgetCommandClient::kAppListBounds, "Application", [&](InboundList::Fields sub) {
        if (sub.size() < 3) return;
        pf::Dictionary app;
        const std::string key = text(sub[2]);
        const std::string name = text(sub[0]);
        app["AppKey"] = key;
        app["Name"] = name;
        app["IsRunning"] = text(sub[1]);
        app["PID"] = sub.size() >= 4 ? text(sub[3]) : std::string("0");
        if (sub.size() >= 7) {
            app["AppType"] = text(sub[4]);
            app["Version"] = text(sub[5]);
            app["HasIcon"] = text(sub[6]);
        }
        // For OSTypeID_ 0 the shown name comes from the key: "/Applications/Player.app" loses its
        // path, then its extension, and gives "Player". A dot in first place is kept, as cutting
        // there would leave nothing: ".app" stays ".app". Otherwise the sent name is shown.
        std::string display = name;
        if (OSTypeID_ == 0) {
            const auto slash = key.rfind('/');
            display = slash == std::string::npos ? key : key.substr(slash + 1);
            if (const auto dot = display.rfind('.'); dot != std::string::npos && dot > 0) display.erase(dot);
        }
        app["DisplayName"] = display;
        if (name == currentPresentationAppName_) isPresentationProgramRunning_ = true;
        // The map holds the index an entry gets when added. For the keys A, B, A the third finds
        // index 0 and writes its values over the first entry; values only the first one had, such
        // as a version, stay.
        if (const auto [same, added] = position.emplace(key, appList_.size()); !added) {
            for (auto& [k, v] : app) appList_[same->second][k] = v;
        } else {
            appList_.push_back(std::move(app));
        }
    });
    notifyAppListUpdate();
}

// Decoding base64 for a whole list is slow, so it runs on a global queue with its own copy of the
// payload. That block touches no member of the client; the results go back to the main queue to be
// stored.
void ExtensionClient::decodeIcons(const std::string& payload) {
    const std::weak_ptr<ExtensionClient> weak = weak_from_this();
    const unsigned generation = iconGeneration_;
    pf::DispatchQueue::getGlobalQueue()->async([weak, payload, generation] {
        std::vector<std::pair<std::string, pf::Data>> icons;
        InboundList::forEach(payload, WidgetCommandClient::kAppIconListBounds, "Application icon",
                             [&icons](InboundList::Fields sub) {
                                 if (sub.size() >= 3) icons.emplace_back(text(sub[1]), base64DataFromString(sub[2]));
                             });
        pf::DispatchQueue::main()->async([weak, icons = std::move(icons), generation]() mutable {
            const auto self = weak.lock();
            // Icons decoded for generation 3 are dropped if connectToServer has raised it to 4
            // meanwhile: they belong to the former link.
            if (!self || generation != self->iconGeneration_) return;
            self->storeIcons(std::move(icons));
            self->notifyAppListUpdate();
        });
    });
}

// With no application of that name the delegate is not called and keeps the picture it has. With
// one whose icon was never stored it is handed null.
void ExtensionClient::updateMediaIconImage() {
    if (!mediaDelegate_) return;
    // Each application of that name would replace the icon of the one before: only the last
    // one's is decoded and handed over.
    const pf::Value wanted(modeMediaAppName_);
    for (auto app = appList_.rbegin(); app != appList_.rend(); ++app) {
        const auto name = app->find("Name");
        const auto key = app->find("AppKey");
        if (name == app->end() || key == app->end() || name->second != wanted) continue;
        if (const auto* keyText = key->second.asString()) {
            mediaDelegate_->setMediaIconImage(getIconForAppKey(*keyText));
            return;
        }
    }
}

// --- Presentation ----------------------------------------------------------------------

std::string ExtensionClient::slidesDirectory() { return pf::Directories::temporaryDirectory() + "/" + kSlidesDirectoryName; }

// Slide 3 is "Slide3.jpg" in the slides directory; the overload with a subindex gives
// "Slide3-2.jpg" for its second picture. slideDetails writes to the first form and
// getImageDataForSlide reads it, so the two must keep sharing this method.
std::string ExtensionClient::slidePathForIndex(int index) {
    return slidesDirectory() + "/Slide" + std::to_string(index) + ".jpg";
}

std::string ExtensionClient::slidePathForIndex(int index, int subindex) {
    return slidesDirectory() + "/Slide" + std::to_string(index) + "-" + std::to_string(subindex) + ".jpg";
}

// Index 0 with count 0 is the sign that the show has ended. A count still at zero marks the first
// change of a new show, as endPresentation leaves it there: after 0 and 0, a change to 3 of 12
// clears the old show first.
void ExtensionClient::slideChange(int index, int count) {
    if (index == 0 && count == 0) {
        endPresentation();
        return;
    }
    if (slideCount_ <= 0) {
        if (!presentationSideRequested_) {
            sendPresentationGetSlideList();
            presentationSideRequested_ = true;
        }
        initPresentation();
    }
    // Set after initPresentation, whose cleanup puts both back to zero.
    currentSlideIndex_ = index;
    slideCount_ = count;
    if (presentationDelegate_) presentationDelegate_->notifyPresentationSlideChange(index, count);
}

void ExtensionClient::initPresentation() {
    presentationCleanup();
    slideNotes_.clear();
    slideTitles_.clear();
    slideFrameCounts_.clear();
    // Has to follow presentationCleanup, which clears this flag.
    presentationSlideShowRunning_ = true;
}

void ExtensionClient::presentationCleanup() {
    const auto dir = slidesDirectory();
    // Removed and made again, so a picture of the last show cannot be read as the same slide of
    // the next one.
    if (pf::FileUtil::isDirectory(dir)) pf::FileUtil::removeItem(dir);
    pf::FileUtil::createDirectory(dir);
    currentSlideIndex_ = 0;
    slideCount_ = 0;
    presentationSlideShowRunning_ = false;
}

void ExtensionClient::endPresentation() {
    presentationCleanup();
    slideNotes_.clear();
    slideTitles_.clear();
    slideFrameCounts_.clear();
}

// Adds to the titles already held or replaces them by slide number, and skips numbers out of
// range. The delegate is told once, after the whole list.
void ExtensionClient::slideTitles(const std::string& payload) {
    InboundList::forEach(payload, kSlideListBounds, "Slide", [this](InboundList::Fields sub) {
        if (const int index = RecordFields::intValue(sub[0]); sub.size() >= 2 && isSlideNumber(index)) {
            slideTitles_[index] = text(sub[1]);
        }
    });
    if (presentationDelegate_) presentationDelegate_->gotPresentationSlideList();
}

// Takes text and pictures for each slide listed. The text is kept even when no picture file can be
// found, and the delegate is told slide by slide, so it may see the early ones before the later
// ones are read.
void ExtensionClient::slideDetails(const std::string& payload) {
    InboundList::forEach(payload, kSlideListBounds, "Slide", [this](InboundList::Fields sub) {
        const int index = RecordFields::intValue(sub[0]);
        if (sub.size() < 5 || !isSlideNumber(index)) return;
        slideImageCount_ = RecordFields::intValue(sub[1]);
        slideNotes_[index] = text(sub[2]);
        slideTitles_[index] = text(sub[3]);
        if (sub.size() >= 6) slideFrameCounts_[index] = RecordFields::intValue(sub[5]);
        const std::string fileName = text(sub[4]);
        const auto first = WidgetConnection::pathForLocalFile(fileName);
        if (first) {
            // Details may arrive before a slide change has made the directory, and the moves below
            // need it.
            pf::FileUtil::createDirectory(slidesDirectory());
            pf::FileUtil::moveItem(*first, slidePathForIndex(index));
            const auto dot = fileName.rfind('.');
            const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
            const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
            // Further pictures of a slide are numbered from 2 behind the first one's name: for
            // "a.jpg" they are "a-2.jpg", "a-3.jpg" and so on. The loop ends at the first number
            // with no file, so with 2, 3 and 5 present only 2 and 3 are moved.
            for (int k = 2;; ++k) {
                const std::string name = stem + "-" + std::to_string(k) + "." + extension;
                const auto path = WidgetConnection::pathForLocalFile(name);
                if (!path || !pf::FileUtil::fileExists(*path)) break;
                pf::FileUtil::moveItem(*path, slidesDirectory() + "/" + name);
            }
        }
        if (presentationDelegate_) presentationDelegate_->gotSlideInfoForIndex(index);
    });
}

// An unknown slide gives an empty title. find is used because the subscript operator would add an
// entry.
std::string ExtensionClient::getTitleForSlide(int index) const {
    const auto it = slideTitles_.find(index);
    return it == slideTitles_.end() ? std::string() : it->second;
}

std::optional<pf::Data> ExtensionClient::getImageDataForSlide(int index) const {
    return pf::FileUtil::readFile(slidePathForIndex(index));
}

// Counts the icons already held before taking new ones, so the budget covers the whole store and
// not just this batch.
void ExtensionClient::storeIcons(std::vector<std::pair<std::string, pf::Data>> icons) {
    std::size_t heldBytes = 0;
    for (const auto& [key, data] : icons_) heldBytes += data.size();
    IconBudget budget(icons_.size(), heldBytes);
    for (auto& [key, data] : icons) {
        const auto it = icons_.find(key);
        // An icon that replaces one passes the old size along, so the budget can count the change
        // and not a second icon. One that is refused is skipped, and the old icon under that key
        // stays; smaller ones after it may still be taken.
        if (!budget.take(data.size(), it != icons_.end() ? std::optional(it->second.size()) : std::nullopt)) continue;
        if (it != icons_.end()) it->second = std::move(data);
        else icons_.emplace(std::move(key), std::move(data));
    }
    budget.report();
}

// --- Queries ---------------------------------------------------------------------------

pf::ImagePtr ExtensionClient::getIconForAppKey(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    const auto it = icons_.find(*key);
    return it == icons_.end() ? nullptr : WidgetMediaState::iconPicture(it->second);
}

bool ExtensionClient::hasIconForAppKey(const std::string& key) const { return icons_.count(key) > 0; }

// Goes by the name from the last mode record, whatever that mode was, and ignores case. The first
// name must match in full; the second may stand anywhere within a longer name.
bool ExtensionClient::isCurrentPresentationProgram() const {
    std::string lower(media_.currentAppName);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "keynote" || lower.find("powerpoint") != std::string::npos;
}

bool ExtensionClient::isCurrentMediaManagedProgram() const { return isManagedProgram(modeMediaAppName_); }

std::string ExtensionClient::timeFormatted(int seconds) { return WidgetViewController::timeFormatted(seconds); }

std::string ExtensionClient::albumArtLookupURL(const std::string& artist, const std::string& track,
                                               const std::string& album) const {
    // Each value is encoded on its own: a bare "&" in a title would end the value there and start
    // another parameter.
    return environment_.serviceURL + "/serverapp/?MOD=GET_ALBUM_ART&ARTIST=" + pf::percentEncoded(artist) +
           "&TRACK=" + pf::percentEncoded(track) + "&ALBUM=" + pf::percentEncoded(album) + "&SIZE=M";
}

// Tries the received artwork file first and goes to the web if there is no name, no file or no
// readable picture. Either way the answer comes later on the main queue, never inside this call,
// and it is null when nothing was found.
void ExtensionClient::getArtworkImageWithSize(double width, double height, std::function<void(pf::ImagePtr)> completion) {
    if (!media_.artworkFileName.empty()) {
        if (const auto path = WidgetConnection::pathForLocalFile(media_.artworkFileName)) {
            // The cap keeps an oversized file from being read into memory; without bytes the code
            // falls through to the lookup.
            const auto bytes = pf::FileUtil::readRegularFile(*path, ReceivedFileDirectory::Policy{}.maxFileSize);
            if (const auto image = bytes ? WidgetViewController::albumArtPicture(*bytes) : nullptr) {
                pf::DispatchQueue::main()->async([completion, image = image->scaledTo({width, height})] { completion(image); });
                return;
            }
        }
    }
    // The lookup can last until its time limit, so it holds the client weakly. If the client has
    // gone, completion still runs, with null.
    const std::weak_ptr<ExtensionClient> weak = weak_from_this();
    const auto lookup = std::make_shared<ArtLookup>(environment_.http, [weak, completion](std::optional<pf::Data> art) {
        // The caller waits on its answer even when the client went meanwhile.
        const auto self = weak.lock();
        const auto image = self && art ? WidgetViewController::albumArtPicture(*art) : nullptr;
        if (image) self->hasAlbumArt_ = true;
        completion(image);
    });
    // The address is built from the track known now; a track update during the lookup does not
    // change what is being fetched.
    lookup->start(albumArtLookupURL(media_.artistName, media_.trackName, media_.albumName));
}

} // namespace trevlin::widget
