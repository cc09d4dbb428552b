#pragma once
// When each screen touch began (its own uptime at touch-down), keyed by the touch's stable
// identity and holding the touch only weakly: an entry never keeps a touch alive and a touch
// that is gone is never read. The touch recognizer writes it; the palm rejector reads it and
// removes the entries of touches that ended or were cancelled. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ui/Touch.h"

namespace quill {

class QuillTouchBeganTimeStamps final {
public:
    void record(const std::shared_ptr<pf::Touch>& touch);
    void remove(const pf::Touch& touch);
    void removeIdentifier(std::uint64_t identifier) { entries_.erase(identifier); }
    std::optional<double> beganAt(const pf::Touch& touch) const;
    // The live touches that have an entry, with their begin times (expired entries dropped).
    struct Live {
        std::shared_ptr<pf::Touch> touch;
        double beganAt;
    };
    void liveTouches(std::vector<Live>& into);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::weak_ptr<pf::Touch> touch;
        double beganAt;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace quill
