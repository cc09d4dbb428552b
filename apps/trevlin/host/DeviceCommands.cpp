#include "apps/trevlin/host/DeviceCommands.h"

#include <chrono>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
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

} // namespace trevlin::host
