#pragma once
// Removes the screen's banding: between the lines of the touch sensor the reported y drifts
// periodically. The offset is a sine over the distance to the nearest band boundary, shifted
// by an amount per orientation and direction of travel. The band table, the shifts and the
// last point seen are shared by every instance (the configuration is per device); main
// thread only, unlocked.

#include <memory>
#include <vector>

#include "platform/values/Value.h"
#include "quill/QuillPointCorrector.h"

namespace quill {

class QuillScreenBandingPointCorrector final : public QuillPointCorrector {
public:
    static std::shared_ptr<QuillPointCorrector> pointCorrector() {
        return std::make_shared<QuillScreenBandingPointCorrector>();
    }
    // The nine shift and weight keys take the value's number; "b" an array of band boundaries.
    static void configureDefaultsWithAttributes(const pf::Value& attributes);

    pf::Point offsetForNewPoint(pf::Point point, double timestamp) override;
    void resetCorrector() override;
};

}  // namespace quill
