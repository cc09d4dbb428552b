// Inbound records: the dispatch on the command word, the login reply and what a login
// stores, the mode switch, hot keys, custom media keys, status texts and pushed files, and
// the password prompt.

#include <algorithm>
#include <ctime>
#include <numeric>
#include <string_view>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/CommandRecord.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFields.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/Clock.h"
#include "platform/device/Device.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Text.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin {
namespace {

using Fields = CorvaneProtocolHandler::Fields;
using pf::LogLevel;

constexpr std::string_view kYes = "YES";
constexpr std::string_view kNo = "NO";
constexpr std::string_view kMac = "MAC";
constexpr std::string_view kWin = "WIN";
constexpr std::string_view kModeMedia = "MEDIA";
constexpr std::string_view kModeWeb = "WEB";
constexpr std::string_view kModePresentation = "PRESENTATION";
constexpr std::string_view kBase64 = "BASE64";

// Entry keys of ServerHistory.
constexpr const char* kHistoryName = "Name";
constexpr const char* kHistoryMACAddress = "MACAddress";
constexpr const char* kHistoryOS = "OS";
constexpr const char* kHistoryDate = "Date";

// App-group keys the widget reads.
constexpr const char* kLastConnectedHost = "LastConnectedHost";
constexpr const char* kLastConnectedPort = "LastConnectedPort";
constexpr const char* kLastConnectedComputerName = "LastConnectedComputerName";
constexpr const char* kLastConnectedMacAddress = "LastConnectedMacAddress";

constexpr const char* kPresentationProModeKey = "isPresentationProMode";
constexpr const char* kClipboardSyncOnKey = "ClipboardSyncOn";
constexpr const char* kClipboardAlertsOnKey = "ClipboardAlertsOn";

constexpr std::string_view kPasswordReasonMarker = "password";
constexpr const char* kPromptMessageFormat = "For: %s";
constexpr const char* kOK = "OK";
constexpr const char* kCancel = "Cancel";
constexpr int kOKButtonIndex = 1;
constexpr double kEndShowViewDelay = 1.0;
constexpr const char* kCallEndedShowAlertView = "endedShowAlertView";
// The application icon handed along with a foreground change.
constexpr pf::Size kApplicationChangeIconSize{16, 16};

constexpr std::size_t kUsualRecordFields = 8;

std::string text(std::string_view view) { return std::string(view); }

// The date as the platform prints one: "2024-05-01 09:30:00 +0000".
std::string dateText(double secondsSince1970) {
    const std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return buffer;
}

bool systemIsAtLeast(std::string_view version) {
    return Utils::isVersion(pf::Device::current().systemVersion(), version);
}

// A server's text can go into settings only without NUL bytes (the property-list form has
// none) and as well-formed UTF-8.
bool isStorableText(std::string_view record) {
    return record.find('\0') == std::string_view::npos && pf::isValidUtf8(record);
}

std::shared_ptr<pf::AlertView> showPlainAlert(const std::string& message) {
    auto alert = std::make_shared<pf::AlertView>("", message, std::weak_ptr<pf::AlertViewDelegate>{}, kOK);
    alert->show();
    return alert;
}

// Where the version notice is remembered as shown for a computer.
std::string versionNoticeKey(std::string_view computerName) {
    return "UPDATE_" + std::to_string(CorvaneProtocolHandler::kProtocolVersion) + "_" + text(computerName);
}

} // namespace

void CorvaneProtocolHandler::setClient(const std::weak_ptr<Client>& client) {
    client_ = client;
    sender_ = client;
    receivedFiles_ = client;
}

// --- Dispatch --------------------------------------------------------------------------------

void CorvaneProtocolHandler::processCommand(const std::string& text) {
    std::string_view record = text;
    if (record.empty()) return;
    if (record.back() == RecordFormat::kRecordEnd) record.remove_suffix(1);
    if (!isStorableText(record)) {
        pf::logf(LogLevel::Warning, "Ignored a record that is not well-formed text");
        return;
    }
    Fields fields;
    // Room for most records at once: growing one field at a time cost two allocations more.
    fields.reserve(kUsualRecordFields);
    for (std::size_t at = 0; at <= record.size() && fields.size() < kMaxRecordFields;) {
        const std::size_t end = std::min(record.find(RecordFormat::kFieldSeparator, at), record.size());
        fields.push_back(record.substr(at, end - at));
        at = end + 1;
    }
    if (processInboundRecord(fields)) return;
    if (processMediaRecord(fields)) return;
    if (processAppRecord(fields)) return;
    if (processSlideRecord(fields)) return;
    processClipboardRecord(fields);
}

bool CorvaneProtocolHandler::route(const Fields& fields, std::span<const RecordRoute> routes) {
    const std::string_view word = fields.front();
    for (const RecordRoute& r : routes) {
        if (word != r.word) continue;
        if (fields.size() < r.minFields) {
            pf::logf(LogLevel::Warning, "Ignored a %.*s record of %zu fields", int(word.size()), word.data(),
                     fields.size());
        } else if (r.handle) {
            (this->*r.handle)(fields);
        }
        return true;
    }
    return false;
}

bool CorvaneProtocolHandler::processInboundRecord(const Fields& fields) {
    using H = CorvaneProtocolHandler;
    static constexpr RecordRoute kRoutes[] = {
        {CommandWords::kConnected, 2, &H::gotLoginReply},
        {CommandWords::kHotKeys, 1, &H::gotHotkeys},
        {CommandWords::kSwitchMode, 1, &H::gotSwitchMode},
        {CommandWords::kMediaCustomKeys, 1, &H::gotMediaCustomKeys},
        // The Client's watchdog has already seen the data.
        {CommandWords::kAlive, 1, nullptr},
        {CommandWords::kMessage, 2, &H::gotMessage},
        {CommandWords::kSendFile, 4, &H::gotFile},
    };
    return route(fields, kRoutes);
}

// --- Login reply -----------------------------------------------------------------------------

void CorvaneProtocolHandler::gotLoginReply(const Fields& fields) {
    if (fields[1] == kYes) {
        // The server's system and the computer's name are what a login is.
        if (fields.size() < 4) {
            pf::logf(LogLevel::Warning, "Ignored a login reply of %zu fields", fields.size());
            return;
        }
        // The name and address are stored whole in settings files with a size cap; one past it
        // would leave every later write of them failing.
        const std::size_t most = kAppListBounds.maxFieldLength;
        if (fields[3].size() > most || (fields.size() >= 6 && fields[5].size() > most)) {
            pf::logf(LogLevel::Warning, "Ignored a login reply with a field over %zu bytes", most);
            return;
        }
        loggedIn(fields);
    } else if (fields[1] == kNo) {
        loginRefused(fields);
    }
}

void CorvaneProtocolHandler::loggedIn(const Fields& fields) {
    const std::string computerName = text(fields[3]);
    if (fields[2] == kMac) {
        osTypeID_ = 0;
    } else if (fields[2] == kWin) {
        osTypeID_ = 1;
    }
    if (const auto client = client_.lock()) {
        client->setServerName(computerName);
        client->setOSTypeID(osTypeID_);
        client->setConnected(true);
        if (fields.size() >= 8) client->setOSVersionString(text(fields[7]));
    }
    // A notice is remembered only for a computer the history holds, and forgotten when it
    // leaves: a server naming computer after computer cannot grow the settings without end.
    const bool inHistory = fields.size() >= 6 && updateServerHistory(fields);
    if (fields.size() >= 7 && inHistory) showVersionNotice(fields[6], computerName);

    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject(computerName, kComputerNameKey);
    defaults.setInteger(osTypeID_, kOSIDKey);
    defaults.synchronize();

    postConnectInit();
    if (systemIsAtLeast("8.0")) storeLoginForWidget(fields);
}

bool CorvaneProtocolHandler::updateServerHistory(const Fields& fields) const {
    for (const std::string_view field : {fields[2], fields[3], fields[5]}) {
        if (field.size() <= kMaxServerHistoryFieldLength) continue;
        pf::logf(LogLevel::Warning, "Login not added to the server history: a field of %zu bytes", field.size());
        return false;
    }
    pf::Dictionary entry{
        {kHistoryName, text(fields[3])},
        {kHistoryMACAddress, text(fields[5])},
        {kHistoryOS, text(fields[2])},
        {kHistoryDate, dateText(pf::Clock::timeIntervalSince1970())},
    };
    auto defaults = pf::UserDefaults::standardUserDefaults();
    pf::Array history = defaults.arrayForKey(kServerHistoryKey).value_or(pf::Array{});
    bool replaced = false;
    for (pf::Value& stored : history) {
        const auto* storedEntry = stored.asDictionary();
        if (!storedEntry) continue;
        const auto name = storedEntry->find(kHistoryName);
        if (name != storedEntry->end() && name->second == entry[kHistoryName]) {
            stored = entry;
            replaced = true;
        }
    }
    if (!replaced) history.emplace_back(std::move(entry));
    if (history.size() > kMaxServerHistoryEntries) {
        // The least recently used leave, wherever they stand: a login again keeps its place in
        // the list but not its first date. The dates sort as their text does.
        const auto dateOf = [](const pf::Value& e) {
            const auto* date = e[kHistoryDate].asString();
            return date ? std::string_view(*date) : std::string_view();
        };
        std::vector<std::size_t> byDate(history.size());
        std::iota(byDate.begin(), byDate.end(), std::size_t{0});
        std::stable_sort(byDate.begin(), byDate.end(),
                         [&](std::size_t a, std::size_t b) { return dateOf(history[a]) < dateOf(history[b]); });
        std::vector<bool> leaves(history.size(), false);
        for (std::size_t i = 0; i < history.size() - kMaxServerHistoryEntries; ++i) leaves[byDate[i]] = true;
        pf::Array kept, gone;
        for (std::size_t i = 0; i < history.size(); ++i) (leaves[i] ? gone : kept).push_back(std::move(history[i]));
        for (const pf::Value& left : gone) {
            const pf::Value& name = left[kHistoryName];
            const auto stays = [&](const pf::Value& e) { return e[kHistoryName] == name; };
            if (const auto* nameText = name.asString(); nameText && std::none_of(kept.begin(), kept.end(), stays)) {
                defaults.removeObjectForKey(versionNoticeKey(*nameText));
            }
        }
        history = std::move(kept);
    }
    defaults.setObject(std::move(history), kServerHistoryKey);
    return true;
}

void CorvaneProtocolHandler::showVersionNotice(std::string_view version, std::string_view computerName) const {
    const int serverVersion = RecordFields::intValue(version);
    if (serverVersion == kProtocolVersion) return;
    const char* notice = serverVersion < kProtocolVersion ? kMsgOlderServer : kMsgOlderApp;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    const std::string shownKey = versionNoticeKey(computerName);
    if (defaults.boolForKey(shownKey)) return;
    defaults.setBool(true, shownKey);
    defaults.synchronize();
    showPlainAlert(notice);
}

void CorvaneProtocolHandler::storeLoginForWidget(const Fields& fields) const {
    const auto client = client_.lock();
    pf::UserDefaults group(pf::UserDefaults::kAppGroupSuiteName);
    group.setObject(client ? client->connectedHost() : std::string(), kLastConnectedHost);
    group.setInteger(client ? client->connectedPort() : 0, kLastConnectedPort);
    // A name past the bound the widget reads goes, rather than cut: a cut one names no computer
    // to look for, and with none the widget takes the first server it finds.
    if (fields[3].size() <= kMaxServerHistoryFieldLength) {
        group.setObject(text(fields[3]), kLastConnectedComputerName);
    } else {
        group.removeObjectForKey(kLastConnectedComputerName);
    }
    if (fields.size() >= 6) group.setObject(text(fields[5]), kLastConnectedMacAddress);

    const auto defaults = pf::UserDefaults::standardUserDefaults();
    const auto useIP = defaults.stringForKey(ClientSettings::kUseIP);
    const auto usePort = defaults.stringForKey(ClientSettings::kUsePort);
    if (useIP && usePort && !useIP->empty() && !usePort->empty()) {
        group.setObject(*useIP, ClientSettings::kUseIP);
        group.setObject(*usePort, ClientSettings::kUsePort);
    } else {
        group.removeObjectForKey(ClientSettings::kUseIP);
        group.removeObjectForKey(ClientSettings::kUsePort);
    }
    group.synchronize();
}

void CorvaneProtocolHandler::loginRefused(const Fields& fields) {
    const auto client = client_.lock();
    if (client) {
        client->endRefusedLogin();
        // The attempt is over: a retry from the prompt must not wait out the start's block.
        client->clearConnectionBlock();
    }
    if (fields.size() < 5) {
        pf::logf(LogLevel::Warning, "Login refused without a reason");
        // While a refusal's alert is up, that one is the answer on screen.
        if (const auto shown = refusalAlert_.lock(); client && !(shown && shown->isVisible())) {
            client->showConnectionRefused();
        }
        return;
    }
    const std::string reason = text(fields[4]);
    // Not knowing whose login was refused, a typed password could be stored as another
    // computer's: the user is only told why.
    const bool asksPassword =
        reason.find(kPasswordReasonMarker) != std::string::npos && (!client || client->refusedLoginIsKnown());
    if (asksPassword && client) client->forgetRefusedPassword();
    // The USB channel outlives a refusal, so its server can refuse again and again: one
    // answer on screen at a time.
    if (const auto shown = refusalAlert_.lock(); shown && shown->isVisible()) {
        pf::logf(LogLevel::Info, "Login refused again while its alert is showing");
        return;
    }
    if (!asksPassword) {
        refusalAlert_ = showPlainAlert(reason);
        return;
    }
    // A refused stored password is asked for again instead of being retried.
    promptServer_ = client ? client->refusedLoginServer() : std::nullopt;
    refusalAlert_ = promptForTextWithTitle(reason, pf::formatC(kPromptMessageFormat, text(fields[3]).c_str()), true,
                                           kPasswordAlertTag);
}

// --- Connection state ------------------------------------------------------------------------

void CorvaneProtocolHandler::setConnected(bool connected) {
    linkToken_ = std::make_shared<const int>(0);
    if (connected) {
        if (const auto launcher = appLauncherDelegate_.lock()) launcher->startLoading();
        if (const auto browser = fileBrowserDelegate_.lock()) browser->connectionDidOpen();
        sendClipboardChange();
    } else {
        postDisconnectCleanUp();
    }
}

void CorvaneProtocolHandler::postConnectInit() {
    audioVolume_ = kNoAudioVolume;
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    sendPresentationSetProperties(defaults.boolForKey(kPresentationProModeKey));
    setClipboardOptionOn(defaults.boolForKey(kClipboardSyncOnKey), defaults.boolForKey(kClipboardAlertsOnKey));
}

void CorvaneProtocolHandler::postDisconnectCleanUp() {
    audioVolume_ = kNoAudioVolume;
    // The names were that computer's: until the next one names its keys, they send nothing.
    mediaCustomKeys_.reset();
    // A link can end without the show's end record: the next computer's show must not find
    // this one's titles, pictures or request stamps.
    if (isSlideShowRunning()) endPresentation();
}

// --- Small records ---------------------------------------------------------------------------

void CorvaneProtocolHandler::gotHotkeys(const Fields& fields) {
    customHotKeys_.emplace(fields.begin(), fields.end());
    if (const auto delegate = delegate_.lock()) delegate->gotHotkeys();
}

void CorvaneProtocolHandler::gotMediaCustomKeys(const Fields& fields) {
    std::vector<std::string> keys(fields.begin() + 1, fields.end());
    mediaCustomKeys_ = keys;
    if (const auto module = moduleDelegate_.lock()) module->setCustomMediaKeys(keys);
}

void CorvaneProtocolHandler::gotMessage(const Fields& fields) { animateMessage(fields[1]); }

void CorvaneProtocolHandler::gotFile(const Fields& fields) {
    if (fields[3] != kBase64) return;
    const auto client = client_.lock();
    if (!client) return;
    // Kept like a file block, within the same bounds: a server could otherwise fill the disk
    // with one new name after another. The Client logs why a file is not kept.
    if (!client->storeReceivedFile(text(fields[1]), Utils::base64DataFromString(fields[2]))) {
        pf::logf(LogLevel::Warning, "Pushed file not stored");
    }
}

// --- Mode switch -----------------------------------------------------------------------------

void CorvaneProtocolHandler::gotSwitchMode(const Fields& fields) {
    currentAppName_.reset();
    if (fields.size() < 5) return;
    const std::string name = text(fields[2]);
    currentAppName_ = name;
    animateMessage(name);

    const auto launcher = appLauncherDelegate_.lock();
    if (launcher) launcher->setForegroundAppliction(text(fields[3]), text(fields[4]));
    if (const auto delegate = delegate_.lock()) {
        delegate->gotApplicationChangeForApp(
            name, launcher ? launcher->getIconForAppWithName(name, kApplicationChangeIconSize) : nullptr);
    }

    const auto module = moduleDelegate_.lock();
    const std::string_view mode = fields[1];
    if (mode == kModeMedia) {
        if (module) module->setToMediaMode();
        // The shared settings file has a size cap the other writers need room under.
        if (name.size() > kAppListBounds.maxFieldLength) {
            pf::logf(LogLevel::Warning, "Media application name of %zu bytes not stored", name.size());
        } else if (systemIsAtLeast("8.0")) {
            pf::UserDefaults group(pf::UserDefaults::kAppGroupSuiteName);
            group.setObject(name, kLastMediaAppNameKey);
            group.synchronize();
        }
    } else if (mode == kModeWeb) {
        if (module) module->setToWebMode();
    } else if (mode == kModePresentation) {
        if (module) module->setToPresentationMode();
        setToPresenationMode();
    } else if (module) {
        module->setToAppLauncherMode();
    }

    send(CommandRecord(CommandWords::kSwitched).text(fields[1]).text(fields[2]).text(fields[3]));
}

// --- Per-computer settings -------------------------------------------------------------------

namespace {
std::string localSettingsKey() {
    const auto name = pf::UserDefaults::standardUserDefaults().stringForKey(CorvaneProtocolHandler::kComputerNameKey);
    return pf::formatC(CorvaneProtocolHandler::kLocalSettingsKeyFormat, name.value_or("").c_str());
}
} // namespace

pf::Value CorvaneProtocolHandler::getLocalObjectForKey(const std::string& key) const {
    const auto settings = pf::UserDefaults::standardUserDefaults().dictionaryForKey(localSettingsKey());
    if (!settings) return {};
    const auto found = settings->find(key);
    return found == settings->end() ? pf::Value{} : found->second;
}

void CorvaneProtocolHandler::setLocalObject(const pf::Value& value, const std::string& key) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    const std::string settingsKey = localSettingsKey();
    pf::Dictionary settings = defaults.dictionaryForKey(settingsKey).value_or(pf::Dictionary{});
    settings[key] = value;
    defaults.setObject(std::move(settings), settingsKey);
    defaults.synchronize();
}

// --- Password prompt -------------------------------------------------------------------------

std::shared_ptr<pf::AlertView> CorvaneProtocolHandler::promptForTextWithTitle(const std::string& title,
                                                                              const std::string& message,
                                                                              bool isSecure, int tag) {
    if (const auto delegate = delegate_.lock()) delegate->startShowView(true);
    std::shared_ptr<pf::AlertView> alert;
    if (systemIsAtLeast("5.0")) {
        alert = std::make_shared<pf::AlertView>("", message, weak_from_this(), kCancel,
                                                std::vector<std::string>{kOK});
        alert->setAlertViewStyle(pf::AlertViewStyle::SecureTextInput);
    } else {
        // Older systems had no text-input alert: the title stays, and the message leaves
        // room below for the field.
        alert = std::make_shared<pf::AlertView>(title, message + "\n\n\n", weak_from_this(), kCancel,
                                                std::vector<std::string>{kOK});
        alert->setAlertViewStyle(isSecure ? pf::AlertViewStyle::SecureTextInput
                                          : pf::AlertViewStyle::PlainTextInput);
    }
    isPromptingPassword_ = true;
    alert->setTag(tag);
    alert->show();
    return alert;
}

void CorvaneProtocolHandler::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    isPromptingPassword_ = false;
    // The clipboard's alerts answer through their own responder.
    if (alert.tag() != kPasswordAlertTag) return;
    if (buttonIndex == kOKButtonIndex) {
        const auto field = alert.textFieldAtIndex(0);
        const auto client = client_.lock();
        if (client && promptServer_) client->serverPasswords().setPasswordFor(field->text(), *promptServer_);
        field->resignFirstResponder();
        if (client) client->connectToServer();
    }
    if (delegate_.lock()) {
        pf::RunLoop::main().performAfter(kEndShowViewDelay, weak_from_this(), kCallEndedShowAlertView,
                                         [this] { endedShowAlertView(); });
    }
}

void CorvaneProtocolHandler::endedShowAlertView() {
    if (const auto delegate = delegate_.lock()) delegate->startShowView(false);
}

} // namespace trevlin
