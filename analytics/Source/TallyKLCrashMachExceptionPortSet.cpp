/*
 * Keeps a set of exception ports in two shapes at once, a vector of entries and a form of parallel
 * arrays. Either constructor takes one shape and derives the other, and throws when there are too
 * many entries.
 */
#include "analytics/Source/TallyKLCrashMachExceptionPortSet.h"

#include <string>

#include "platform/values/Exception.h"

namespace tally {

TallyKLCrashMachExceptionPortSet::TallyKLCrashMachExceptionPortSet(std::vector<TallyKLCrashMachExceptionPort> set)
    : set_(std::move(set)) {
    // Checked before the loop, which uses the size as its bound when writing the form's arrays.
    if (set_.size() > kKLCrashExceptionTypesCount)
        throw pf::Exception(pf::kInvalidArgumentException,
                            "Set size of " + std::to_string(set_.size()) + " exceeds EXC_TYPES_COUNT (" +
                                std::to_string(kKLCrashExceptionTypesCount) + ")");
    form_.count = static_cast<std::uint32_t>(set_.size());
    for (std::size_t i = 0; i < set_.size(); ++i) {
        form_.masks[i] = set_[i].mask;
        form_.ports[i] = set_[i].port;
        form_.behaviors[i] = set_[i].behavior;
        form_.flavors[i] = set_[i].flavor;
    }
}

TallyKLCrashMachExceptionPortSet::TallyKLCrashMachExceptionPortSet(const TallyKLCrashMachExceptionPortSetForm& form)
    : form_(form) {
    // Here the count comes with the form, so it is checked before it bounds any read. Entries are
    // filled by position: port first, then mask.
    if (form.count > kKLCrashExceptionTypesCount)
        throw pf::Exception(pf::kInvalidArgumentException,
                            "Count of " + std::to_string(form.count) + " exceeds EXC_TYPES_COUNT (" +
                                std::to_string(kKLCrashExceptionTypesCount) + ")");
    for (std::uint32_t i = 0; i < form.count; ++i)
        set_.push_back({form.ports[i], form.masks[i], form.behaviors[i], form.flavors[i]});
}

} // namespace tally
