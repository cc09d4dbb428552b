/*
 * Stores a progress value, ignoring the animation flag, and reports it with two decimals: 0.5
 * gives 0.50.
 */
#include "platform/ui/ProgressView.h"

#include <algorithm>

#include "platform/values/Text.h"

namespace pf {

ProgressView::ProgressView(Rect frame) : View(frame) {}

void ProgressView::setProgress(double progress, bool) { progress_ = std::clamp(progress, 0.0, 1.0); }

std::string ProgressView::inspectionText() const { return formatC("%.2f", progress_); }

} // namespace pf
