#pragma once
// NWRadarPingView: one ping ring of the locator, in its pen's colour, glowing in it. Each
// drawing is recorded (lastDrawing()). Main thread only.

#include "NWKestrelManager/NWRadarDrawing.h"
#include "platform/ui/View.h"

namespace kestrel {

class NWRadarPingView final : public pf::View {
public:
    explicit NWRadarPingView(pf::Rect frame);

    const pf::Color& color() const { return color_; }
    void setColor(pf::Color color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }

    // One circle inside the view, its line wholly within the bounds.
    void drawRect(const pf::Rect& rect) override;
    const NWRadarCircles& lastDrawing() const { return lastDrawing_; }

private:
    pf::Color color_{1, 0, 0, 1};
    double lineWidth_ = 14;
    NWRadarCircles lastDrawing_;
};

} // namespace kestrel
