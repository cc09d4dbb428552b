#include "NWKestrelManager/NWRadarPingView.h"

namespace kestrel {

NWRadarPingView::NWRadarPingView(pf::Rect frame) : pf::View(frame) {
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
    setUserInteractionEnabled(false);
    layer().shadowColor = color_;
}

void NWRadarPingView::setColor(pf::Color color) {
    color_ = color;
    layer().shadowColor = color;  // the ring glows in its own colour
    setNeedsDisplay();
}

} // namespace kestrel
