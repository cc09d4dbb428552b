#pragma once
// A chain of correctors: each sees the point as corrected by those before it; the answer is
// the sum of their offsets. Main thread only.

#include <memory>
#include <vector>

#include "quill/QuillPointCorrector.h"

namespace quill {

class QuillCompositePointCorrector final : public QuillPointCorrector {
public:
    explicit QuillCompositePointCorrector(std::vector<std::shared_ptr<QuillPointCorrector>> correctors)
        : pointCorrectors_(std::move(correctors)) {}

    const std::vector<std::shared_ptr<QuillPointCorrector>>& pointCorrectors() const { return pointCorrectors_; }
    pf::Point offsetForNewPoint(pf::Point point, double timestamp) override;
    void resetCorrector() override;

private:
    const std::vector<std::shared_ptr<QuillPointCorrector>> pointCorrectors_;
};

}  // namespace quill
