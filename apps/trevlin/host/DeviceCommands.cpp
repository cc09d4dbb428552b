#include "apps/trevlin/host/DeviceCommands.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "Classes/shell/MainAppDelegate.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/values/Text.h"

namespace trevlin::host {

DeviceCommands::DeviceCommands() {
    // The app's centre hands each event to the main queue from the telephony thread; this
    // one's mark is queued behind it, so once the mark has run the app has taken the event.
    listener_.setCallEventHandler([heard = heard_](const pf::Call&) {
        pf::DispatchQueue::main()->async([heard] { ++*heard; });
    });
}

DeviceCommands::~DeviceCommands() = default;

void DeviceCommands::install(ScriptRunner& runner) {
    runner.addCommand("call", [this](const std::string& rest) { return call(rest); });
    runner.addCommand("background", &DeviceCommands::background);
    runner.addCommand("foreground", &DeviceCommands::foreground);
    runner.addCommand("shortcut", &DeviceCommands::shortcut);
}

DeviceCommands::Outcome DeviceCommands::call(const std::string& state) {
    std::string callID;
    pf::CallState callState;
    if (state == "incoming" || state == "dialing") {
        callState = state == "incoming" ? pf::CallState::Incoming : pf::CallState::Dialing;
    } else if (state == "connected" || state == "ended") {
        if (calls_.empty()) return {false, "call: no call is under way to be " + state};
        callID = calls_.back();
        callState = state == "connected" ? pf::CallState::Connected : pf::CallState::Disconnected;
    } else {
        return {false, "call: incoming, dialing, connected or ended, got: " + state};
    }
    const pf::Call sent = pf::CallCenter::injectCallEvent(callState, callID);
    if (callID.empty()) calls_.push_back(sent.callID);
    if (callState == pf::CallState::Disconnected) calls_.pop_back();
    ++injected_;
    // The next command must find the call already taken by the app.
    const pf::TimeInterval deadline = pf::Clock::uptime() + kCallHeardLimit;
    while (*heard_ < injected_) {
        const pf::TimeInterval left = deadline - pf::Clock::uptime();
        if (left <= 0) return {false, pf::formatC("call: the app has not heard the call after %.0f s", kCallHeardLimit)};
        pf::RunLoop::main().runOnce(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left)));
    }
    return {};
}

DeviceCommands::Outcome DeviceCommands::background(const std::string& rest) {
    if (!rest.empty()) return {false, "background: takes nothing, got: " + rest};
    auto& app = pf::Application::shared();
    if (app.applicationState() == pf::ApplicationState::Background) return {false, "background: already there"};
    app.enterBackground();
    return {};
}

DeviceCommands::Outcome DeviceCommands::foreground(const std::string& rest) {
    if (!rest.empty()) return {false, "foreground: takes nothing, got: " + rest};
    auto& app = pf::Application::shared();
    if (app.applicationState() != pf::ApplicationState::Background) return {false, "foreground: not in the background"};
    app.enterForeground();
    return {};
}

DeviceCommands::Outcome DeviceCommands::shortcut(const std::string& type) {
    if (type.empty()) return {false, "shortcut: wants a TYPE (MediaMode, WebMode, PresentationMode, TabletMode)"};
    // The home screen offers the app's own actions only: a mistyped one must not send the
    // app away and back (its link to the computer drops) before it is refused.
    const char* const types[] = {MainAppDelegate::kMediaModeSuffix, MainAppDelegate::kWebModeSuffix,
                                 MainAppDelegate::kPresentationModeSuffix, MainAppDelegate::kTabletModeSuffix};
    if (std::find(std::begin(types), std::end(types), type) == std::end(types)) {
        return {false, "shortcut: the app has no quick action " + type};
    }
    auto& app = pf::Application::shared();
    // A quick action is on the home screen: the app in front goes there first.
    if (app.applicationState() != pf::ApplicationState::Background) app.enterBackground();
    bool taken = false;
    app.performShortcutItem({.type = pf::UserDefaults::bundleIdentifier() + "." + type},
                            [&taken](bool handled) { taken = handled; });
    app.enterForeground();
    if (!taken) return {false, "shortcut: the app has no quick action " + type};
    return {};
}

} // namespace trevlin::host
