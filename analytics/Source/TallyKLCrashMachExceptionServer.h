#pragma once
// The crash reporter's second capture path: a thread that receives the task's Mach exception
// requests and answers each with the callback's return code. Linux has no Mach exception
// ports, so starting a server fails with "Operation not supported"; the receive loop is kept
// over an abstract port set so that its handling of messages and errors stands on its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace tally {

// (task, thread, exception type, codes widened to 64 bits, code count, context) → the reply's
// return code.
using TallyKLCrashMachExceptionCallback = std::int32_t (*)(std::uint32_t task, std::uint32_t thread,
                                                           std::int32_t exceptionType, const std::uint64_t* codes,
                                                           std::uint32_t codeCount, void* context);

// The port set the server thread receives on: its server port and its notify port.
class TallyKLCrashMachExceptionPortSetReceiver {
public:
    enum class Port { Server, Notify };
    struct Received {
        std::int32_t result = 0;  // a mach_msg receive result
        Port port = Port::Server;
        std::size_t size = 0;         // the message's bytes in the buffer
        std::size_t neededSize = 0;   // with MACH_RCV_TOO_LARGE: the message's size
    };

    virtual ~TallyKLCrashMachExceptionPortSetReceiver() = default;
    virtual Received receive(std::span<std::uint8_t> buffer) = 0;
    virtual void reply(const pf::Data& message) = 0;
};

class TallyKLCrashMachExceptionServer final {
public:
    static constexpr std::int32_t kReceiveTooLarge = 0x10004004;
    static constexpr std::int32_t kReceiveInterrupted = 0x10004005;
    static constexpr std::int32_t kNoSendersId = 70;
    static constexpr std::uint32_t kStopId = 0xDEADBEEF;

    // Always nullptr here, with code 1 and "Operation not supported" (ENOTSUP underneath).
    static std::unique_ptr<TallyKLCrashMachExceptionServer> initWithCallBack(TallyKLCrashMachExceptionCallback callback,
                                                                             void* context, pf::Error* error);

    // The server thread's work: receives until the stop message arrives while shouldStop is
    // set, or until a receive fails with an error that receiving again would only repeat.
    static void serve(TallyKLCrashMachExceptionPortSetReceiver& ports, TallyKLCrashMachExceptionCallback callback,
                      void* context, const std::atomic<bool>& shouldStop);
};

} // namespace tally
