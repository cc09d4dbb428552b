/*
 * Maps touch identifiers to begin times; only liveTouches checks for touches that are gone and
 * drops their entries.
 */
#include "quill/QuillTouchBeganTimeStamps.h"

namespace quill {

void QuillTouchBeganTimeStamps::record(const std::shared_ptr<pf::Touch>& touch) {
    entries_[touch->identifier()] = {touch, touch->timestamp()};
}

void QuillTouchBeganTimeStamps::remove(const pf::Touch& touch) { entries_.erase(touch.identifier()); }

std::optional<double> QuillTouchBeganTimeStamps::beganAt(const pf::Touch& touch) const {
    const auto found = entries_.find(touch.identifier());
    if (found == entries_.end()) return std::nullopt;
    return found->second.beganAt;
}

// Each lock moves a strong reference into the result, so the touches stay alive as long as the
// caller keeps them there. The vector is cleared first and can be reused.
void QuillTouchBeganTimeStamps::liveTouches(std::vector<Live>& into) {
    into.clear();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (auto touch = it->second.touch.lock()) {
            into.push_back({std::move(touch), it->second.beganAt});
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
}

}  // namespace quill
