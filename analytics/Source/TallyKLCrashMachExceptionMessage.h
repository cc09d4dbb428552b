#pragma once
// The byte formats of the Mach exception interface that the exception server speaks: the
// `exception_raise` request it receives, the reply it sends back, and the requests it sends
// when it offers an exception to an earlier registration (`exception_raise`,
// `exception_raise_state`, `exception_raise_state_identity`, and their `mach_` forms with
// 64-bit codes). Host byte order, as Mach messages travel within one machine. Pure.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/values/Data.h"

namespace tally {

inline constexpr std::int32_t kKLCrashKernSuccess = 0;
inline constexpr std::int32_t kKLCrashKernFailure = 5;
inline constexpr std::int32_t kKLCrashExceptionDefault = 1;
inline constexpr std::int32_t kKLCrashExceptionState = 2;
inline constexpr std::int32_t kKLCrashExceptionStateIdentity = 3;
inline constexpr std::int32_t kKLCrashMachExceptionCodes = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::uint32_t kKLCrashExceptionCodeMax = 2;  // EXCEPTION_CODE_MAX

// An `exception_raise` request (message id 2401) as received.
struct TallyKLCrashMachExceptionRequest {
    static constexpr std::size_t kMinimumSize = 76;

    std::uint32_t bits = 0;
    std::uint32_t replyPort = 0;  // the header's remote port
    std::int32_t id = 0;
    std::uint32_t thread = 0;
    std::uint32_t task = 0;
    std::int32_t exceptionType = 0;
    // The codes widened to 64 bits; only those the message holds, at most EXCEPTION_CODE_MAX.
    std::uint64_t codes[kKLCrashExceptionCodeMax] = {};
    std::uint32_t codeCount = 0;

    // Nothing for a message shorter than kMinimumSize.
    static std::optional<TallyKLCrashMachExceptionRequest> parse(std::span<const std::uint8_t> message);
    // The 36-byte reply carrying `returnCode`.
    pf::Data reply(std::int32_t returnCode) const;
    // The reply to a request too short to read.
    static pf::Data failureReply(std::span<const std::uint8_t> message);
};

// What an earlier registration is sent: the exception, and for the state behaviors the
// thread's state of the registration's flavor.
struct TallyKLCrashMachExceptionRaise {
    std::uint32_t port = 0;
    std::uint32_t replyPort = 0;
    std::int32_t behavior = 0;  // with kKLCrashMachExceptionCodes for 64-bit codes
    std::int32_t flavor = 0;
    std::uint32_t thread = 0;
    std::uint32_t task = 0;
    std::int32_t exceptionType = 0;
    std::span<const std::uint64_t> codes;
    std::span<const std::uint32_t> state;

    // The request message; nothing for a behavior that is none of the three.
    std::optional<pf::Data> message() const;
};

} // namespace tally
