/*
 * Records a single ring centred in the view and gives the layer's shadow the same colour.
 */
#include "NWKestrelManager/NWRadarPingView.h"

namespace kestrel {

NWRadarPingView::NWRadarPingView(pf::Rect frame) : pf::View(frame) {
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void NWRadarPingView::setColor(pf::Color color) {
    color_ = color;
    setNeedsDisplay();
}

void NWRadarPingView::drawRect(const pf::Rect&) {
    const pf::Rect area = bounds();
    // Half the line lies outside the radius: 100 points wide with a 14-point line gives radius 43,
    // reaching 50.
    lastDrawing_ = {color_, pf::Color::white(1, 0.05), lineWidth_,
                    {{{area.midX(), area.midY()}, area.size.width / 2 - lineWidth_ / 2}}};
    layer().shadowColor = color_;
}

} // namespace kestrel
