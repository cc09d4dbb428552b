/*
 * Answers Mach exception requests with a callback's return code in a receive loop, and declines to
 * create a server. The loop takes one message at a time from an abstract port set into a reusable
 * buffer, and the port it came in on decides its path: notify messages can only stop the loop,
 * server messages are parsed, passed to the callback and answered. For a clean stop, shouldStop
 * must be set before the stop message is handled.
 */
#include "analytics/Source/TallyKLCrashMachExceptionServer.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "analytics/Source/TallyKLCrashMachExceptionMessage.h"
#include "analytics/Source/TallyKLCrashReport.h"
#include "platform/values/Log.h"

namespace tally {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::int64_t kOperatingSystemFailure = 1;

// Rounds up to whole pages: 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0.
std::size_t roundToPage(std::size_t size) { return (size + kPageSize - 1) / kPageSize * kPageSize; }

std::int32_t messageId(std::span<const std::uint8_t> message) {
    std::int32_t id = 0;
    // The id is the last field of the 24-byte Mach message header, at offset 20. A shorter message
    // yields 0, which does not match kStopId.
    if (message.size() >= 24) std::memcpy(&id, message.data() + 20, sizeof id);
    return id;
}

} // namespace

std::unique_ptr<TallyKLCrashMachExceptionServer> TallyKLCrashMachExceptionServer::initWithCallBack(
    TallyKLCrashMachExceptionCallback, void*, pf::Error* error) {
    if (error)
        *error = pf::Error(kKLCrashReporterErrorDomain, kOperatingSystemFailure,
                           {{pf::Error::kLocalizedDescriptionKey, "Operation not supported"}},
                           std::make_shared<pf::Error>(pf::Error::posix(ENOTSUP)));
    return nullptr;
}

void TallyKLCrashMachExceptionServer::serve(TallyKLCrashMachExceptionPortSetReceiver& ports,
                                            TallyKLCrashMachExceptionCallback callback, void* context,
                                            const std::atomic<bool>& shouldStop) {
    std::vector<std::uint8_t> buffer(roundToPage(TallyKLCrashMachExceptionRequest::kMinimumSize));
    for (;;) {
        const auto received = ports.receive(buffer);
        if (received.result == kReceiveTooLarge) {
            buffer.assign(roundToPage(received.neededSize), 0);
            continue;
        }
        if (received.result == kReceiveInterrupted) continue;
        if (received.result != 0) {
            // Any other failure comes back on every receive (a dead or destroyed port): going
            // round again would spin the thread for ever.
            pf::logf(pf::LogLevel::Error, "Mach exception server stops: receive failed with 0x%x", received.result);
            return;
        }
        // The clamp keeps the span inside the buffer even if the reported size is larger.
        const std::span<const std::uint8_t> message(buffer.data(), std::min(received.size, buffer.size()));
        if (received.port == TallyKLCrashMachExceptionPortSetReceiver::Port::Notify) {
            // Both conditions must hold: a stop id without the flag is ignored, and the flag alone
            // goes unnoticed until a stop message arrives. The cast is there because 0xDEADBEEF is
            // negative as an int32.
            if (static_cast<std::uint32_t>(messageId(message)) == kStopId && shouldStop.load()) return;
            continue;
        }
        const auto request = TallyKLCrashMachExceptionRequest::parse(message);
        if (!request) {
            // A request that does not parse still gets an answer, since the sender of a Mach
            // exception waits for a reply.
            ports.reply(TallyKLCrashMachExceptionRequest::failureReply(message));
            continue;
        }
        ports.reply(request->reply(
            callback(request->task, request->thread, request->exceptionType, request->codes, request->codeCount, context)));
    }
}

} // namespace tally
