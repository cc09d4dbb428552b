#pragma once
// Telephone call events, as a call centre reports them to the app. Linux has no phone, so
// events come from injectCallEvent(): the host's "call" command and tests play the network.
//
// Every CallCenter alive in the process sees every injected event. Its handler runs on the
// telephony thread (one thread for the process, "pf.telephony"), never on the caller's
// thread and never on the main thread, as on the original platform: handlers hop to the
// main thread themselves for anything but plain stores. Events reach each centre in the
// order injected. A centre tracks the calls that have not disconnected yet.
// All calls are thread-safe.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf {

enum class CallState { Dialing, Incoming, Connected, Disconnected };

// "CTCallStateDialing", "CTCallStateIncoming", "CTCallStateConnected", "CTCallStateDisconnected".
const char* callStateName(CallState state);

struct Call {
    std::string callID;
    CallState callState;
    bool operator==(const Call&) const = default;
};

class CallCenter final {
public:
    using EventHandler = std::function<void(const Call&)>;

    CallCenter();
    // After this returns the handler is not called again, except for a call already running
    // on the telephony thread at that moment.
    ~CallCenter();
    CallCenter(const CallCenter&) = delete;
    CallCenter& operator=(const CallCenter&) = delete;

    void setCallEventHandler(EventHandler handler);
    // The calls not disconnected yet, as of the last event this centre has seen.
    std::vector<Call> currentCalls() const;

    // Queues the event for every centre and answers it at once; `callID` empty makes a new
    // identifier (use the answer's for later events of the same call).
    // Throws std::system_error when the telephony thread cannot start (no descriptors left).
    static Call injectCallEvent(CallState state, const std::string& callID = {});

private:
    struct State;
    struct Network;
    std::shared_ptr<State> state_;
};

} // namespace pf
