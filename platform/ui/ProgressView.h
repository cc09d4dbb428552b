#pragma once
// A bar showing progress from 0 to 1.

#include "platform/ui/View.h"

namespace pf {

class ProgressView final : public View {
public:
    explicit ProgressView(Rect frame = {});

    double progress() const { return progress_; }
    // Clamped to 0...1.
    void setProgress(double progress, bool animated = false);

    std::string inspectionText() const override;

private:
    double progress_ = 0;
};

} // namespace pf
