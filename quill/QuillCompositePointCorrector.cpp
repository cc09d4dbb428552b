/*
 * Runs a point through its correctors in order and returns the offset to add, not the corrected
 * point; an empty chain gives zero.
 */
#include "quill/QuillCompositePointCorrector.h"

namespace quill {

pf::Point QuillCompositePointCorrector::offsetForNewPoint(pf::Point point, double timestamp) {
    pf::Point total{0, 0};
    for (const auto& corrector : pointCorrectors_) {
        const pf::Point offset = corrector->offsetForNewPoint(point, timestamp);
        // With x at 10 and offsets 1 then 2, the second corrector sees 11 and the total is 3.
        point.x += offset.x;
        point.y += offset.y;
        total.x += offset.x;
        total.y += offset.y;
    }
    return total;
}

void QuillCompositePointCorrector::resetCorrector() {
    for (const auto& corrector : pointCorrectors_) corrector->resetCorrector();
}

}  // namespace quill
