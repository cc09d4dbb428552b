#pragma once
// One stage of the pen position's correction: given each new pen position (window
// coordinates) and its time, an offset to add to it. A corrector follows one stroke;
// resetCorrector forgets it. Main thread only.

#include <memory>

#include "platform/values/Geometry.h"

namespace quill {

class QuillPointCorrector {
public:
    virtual ~QuillPointCorrector() = default;
    virtual pf::Point offsetForNewPoint(pf::Point point, double timestamp) = 0;
    virtual void resetCorrector() = 0;
};

// The corrector that leaves every point as it is.
class QuillZeroOffsetPointCorrector final : public QuillPointCorrector {
public:
    static std::shared_ptr<QuillPointCorrector> pointCorrector() {
        return std::make_shared<QuillZeroOffsetPointCorrector>();
    }
    pf::Point offsetForNewPoint(pf::Point, double) override { return {0, 0}; }
    void resetCorrector() override {}
};

}  // namespace quill
