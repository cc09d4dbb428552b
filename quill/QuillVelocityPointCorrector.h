#pragma once
// Smooths the line by speed: slow strokes are pulled towards the previous point, fast ones
// only as far as the developer's smoothing dial asks, with a short prediction along the
// stroke so the smoothed line does not lag. Timed by the wall clock, not the touch's time.
// One per pen touch; main thread only.

#include <atomic>
#include <memory>

#include "quill/QuillPointCorrector.h"

namespace quill {

class QuillVelocityPointCorrector final : public QuillPointCorrector {
public:
    static std::shared_ptr<QuillVelocityPointCorrector> pointCorrector() {
        return std::make_shared<QuillVelocityPointCorrector>();
    }
    QuillVelocityPointCorrector();

    float developerGlobalSmoothigDial() const { return developerGlobalSmoothigDial_; }
    void setDeveloperGlobalSmoothigDial(float dial) { developerGlobalSmoothigDial_ = dial; }

    pf::Point offsetForNewPoint(pf::Point point, double timestamp) override;
    void resetCorrector() override;

private:
    struct FloatPoint {
        float x = 0;
        float y = 0;
    };

    FloatPoint slow(FloatPoint p, double velocity) const;
    FloatPoint fast(FloatPoint p, double velocity) const;
    FloatPoint predict(FloatPoint q, double k) const;

    float developerGlobalSmoothigDial_ = 0;
    std::atomic<float> previousVelocityWeight_{0};
    FloatPoint previousPoint_;
    FloatPoint previousPreviousPoint_;
    double previousPointTimeStamp_ = 0;
};

}  // namespace quill
