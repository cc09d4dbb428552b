#pragma once
// Mach exception port registrations: one (port, mask, behavior, flavor) each, and a set of
// them with the fixed-size form that crash-time code reads without allocating. The kernel's
// exception ports do not exist on Linux, so these are plain values here: no port rights are
// held or dropped.

#include <cstdint>
#include <vector>

namespace tally {

inline constexpr std::size_t kKLCrashExceptionTypesCount = 13;  // EXC_TYPES_COUNT

struct TallyKLCrashMachExceptionPort {
    std::uint32_t port = 0;
    std::uint32_t mask = 0;
    std::int32_t behavior = 0;
    std::int32_t flavor = 0;

    bool operator==(const TallyKLCrashMachExceptionPort&) const = default;
};

// The set as crash-time code keeps it: count, then four arrays indexed alike.
struct TallyKLCrashMachExceptionPortSetForm {
    std::uint32_t count = 0;
    std::uint32_t masks[kKLCrashExceptionTypesCount] = {};
    std::uint32_t ports[kKLCrashExceptionTypesCount] = {};
    std::int32_t behaviors[kKLCrashExceptionTypesCount] = {};
    std::int32_t flavors[kKLCrashExceptionTypesCount] = {};
};

class TallyKLCrashMachExceptionPortSet final {
public:
    // Raise pf::Exception when given more registrations than there are exception types.
    explicit TallyKLCrashMachExceptionPortSet(std::vector<TallyKLCrashMachExceptionPort> set);
    explicit TallyKLCrashMachExceptionPortSet(const TallyKLCrashMachExceptionPortSetForm& form);

    const std::vector<TallyKLCrashMachExceptionPort>& set() const { return set_; }
    const TallyKLCrashMachExceptionPortSetForm& asyncSafeRepresentation() const { return form_; }
    auto begin() const { return set_.begin(); }
    auto end() const { return set_.end(); }

private:
    std::vector<TallyKLCrashMachExceptionPort> set_;
    TallyKLCrashMachExceptionPortSetForm form_;
};

} // namespace tally
