#pragma once
// Offers an exception to the registrations that were in place before the exception server's
// own: the first live one whose mask takes the exception type gets it, in the form its
// behavior asks for (64-bit codes included). Runs on the server thread at crash time.

#include <cstdint>
#include <optional>
#include <span>

#include "analytics/Source/TallyKLCrashMachExceptionPortSet.h"
#include "platform/values/Data.h"

namespace tally {

// The kernel side of forwarding: a thread's state, and sending a request and waiting for its
// reply's return code.
class TallyKLCrashMachExceptionTransport {
public:
    virtual ~TallyKLCrashMachExceptionTransport() = default;
    // Fills `state` with the thread's state of `flavor`; answers how many words, or nothing.
    virtual std::optional<std::size_t> threadState(std::uint32_t thread, std::int32_t flavor,
                                                   std::span<std::uint32_t> state) = 0;
    // Sends the request to `port` with a reply port of the transport's own in the header's
    // local port, and answers the reply's return code.
    virtual std::int32_t raise(std::uint32_t port, const pf::Data& request) = 0;
};

class TallyKLCrashMachExceptionForwarder final {
public:
    static constexpr std::size_t kMaxStateWords = 144;  // THREAD_STATE_MAX

    // The registration the exception goes to: valid port (neither null nor dead) and a mask
    // with the type's bit; nothing when there is none.
    static std::optional<TallyKLCrashMachExceptionPort> registrationFor(const TallyKLCrashMachExceptionPortSetForm& set,
                                                                       std::int32_t exceptionType);

    // The earlier handler's return code, or nothing when the exception was not forwarded.
    static std::optional<std::int32_t> forward(const TallyKLCrashMachExceptionPortSetForm& set, std::uint32_t thread,
                                               std::uint32_t task, std::int32_t exceptionType,
                                               std::span<const std::uint64_t> codes,
                                               TallyKLCrashMachExceptionTransport& transport);
};

} // namespace tally
