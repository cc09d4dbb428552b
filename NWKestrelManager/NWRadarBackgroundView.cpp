#include "NWKestrelManager/NWRadarBackgroundView.h"

#include <algorithm>
#include <cmath>

#include "platform/values/Text.h"

namespace kestrel {

namespace {
// The caption's size in `font` within `width`: one line, or as many lines as wrapping takes.
pf::Size measure(const std::string& text, const pf::Font& font, double width) {
    const double oneLine = font.widthOf(pf::utf16Length(text));
    if (oneLine <= width || width <= 0) return {oneLine, font.lineHeight()};
    return {width, std::ceil(oneLine / width) * font.lineHeight()};
}
} // namespace

NWRadarBackgroundView::NWRadarBackgroundView(pf::Rect frame) : pf::View(frame) {
    layer().borderColor = pf::Color::black();
    layer().borderWidth = 0;
    layer().cornerRadius = 0;
    setBackgroundColor(pf::Color{0, 0, 0, 0.8});
    setOpaque(false);
    setClipsToBounds(true);
}

void NWRadarBackgroundView::drawRect(const pf::Rect&) {
    const double width = bounds().size.width;
    const double height = bounds().size.height;
    const double cx = width / 2;
    const double cy = height / 2;
    NWRadarBackgroundDrawing drawing;
    drawing.caption = label_;
    const pf::Size measured = measure(label_, pf::Font::systemFont(12), cy);
    // Drawn in 14 points, shrinking to the measured size where it would not fit.
    drawing.captionFont = pf::Font::systemFont(14);
    drawing.captionFrame = {cx - measured.width / 2, height - measured.height - 0.025 * height, measured.width,
                            measured.height};
    drawing.captionColor = pf::Color::white(1);
    // The green was given as 25: the platform takes components above 1 as 1.
    drawing.rings.stroke = {0, 1, 0, 0.2};
    drawing.rings.fill = pf::Color::white(1, 0);
    drawing.rings.lineWidth = 2;
    for (const double share : kRingRadii) drawing.rings.circles.push_back({{cx, cy}, share * width});
    lastDrawing_ = std::move(drawing);
}

} // namespace kestrel
