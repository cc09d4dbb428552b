/*
 * Picks the first usable earlier registration for an exception type, fetches the thread state if
 * its behavior wants one, builds the request and hands it to the transport. A failure after the
 * choice ends the attempt; later registrations are not tried.
 */
#include "analytics/Source/TallyKLCrashMachExceptionForwarder.h"

#include <algorithm>

#include "analytics/Source/TallyKLCrashMachExceptionMessage.h"

namespace tally {

namespace {

constexpr std::uint32_t kPortNull = 0;
constexpr std::uint32_t kPortDead = 0xFFFFFFFF;

} // namespace

std::optional<TallyKLCrashMachExceptionPort> TallyKLCrashMachExceptionForwarder::registrationFor(
    const TallyKLCrashMachExceptionPortSetForm& set, std::int32_t exceptionType) {
    // The type becomes a shift count for a 32-bit mask, so it must lie in 0 to 31; type 1 tests
    // bit 0x2.
    if (exceptionType < 0 || exceptionType > 31) return std::nullopt;
    const std::uint32_t bit = 1u << exceptionType;
    const std::uint32_t count = std::min<std::uint32_t>(set.count, kKLCrashExceptionTypesCount);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (set.ports[i] == kPortNull || set.ports[i] == kPortDead || !(set.masks[i] & bit)) continue;
        return TallyKLCrashMachExceptionPort{set.ports[i], set.masks[i], set.behaviors[i], set.flavors[i]};
    }
    return std::nullopt;
}

std::optional<std::int32_t> TallyKLCrashMachExceptionForwarder::forward(
    const TallyKLCrashMachExceptionPortSetForm& set, std::uint32_t thread, std::uint32_t task,
    std::int32_t exceptionType, std::span<const std::uint64_t> codes, TallyKLCrashMachExceptionTransport& transport) {
    const auto target = registrationFor(set, exceptionType);
    if (!target) return std::nullopt;
    std::uint32_t state[kMaxStateWords];
    std::size_t stateWords = 0;
    // The 64-bit-codes flag is taken off before comparing: 0x80000003 gives 3, which asks for
    // state and identity.
    const std::int32_t kind = target->behavior & ~kKLCrashMachExceptionCodes;
    if (kind == kKLCrashExceptionState || kind == kKLCrashExceptionStateIdentity) {
        const auto words = transport.threadState(thread, target->flavor, state);
        if (!words) return std::nullopt;
        // Bounded by the buffer, since this length becomes the span that message() reads from
        // state.
        stateWords = std::min(*words, kMaxStateWords);
    }
    const TallyKLCrashMachExceptionRaise raise{
        target->port, 0, target->behavior, target->flavor, thread, task, exceptionType, codes, {state, stateWords}};
    const auto request = raise.message();
    if (!request) return std::nullopt;
    return transport.raise(target->port, *request);
}

} // namespace tally
