/*
 * Computes the gauge's shapes from the bounds and the stored level and connection state, building
 * a fresh drawing each time so no bar or cross lingers from the last state.
 */
#include "quill/QuillBatteryView.h"

#include "quill/QuillSettingsAppearance.h"
#include "quill/QuillSettingsStoryboard.h"

namespace quill {

QuillBatteryView::QuillBatteryView(pf::Rect frame)
    : pf::View(frame), outline_(QuillSettingsStoryboard::imageInQuillTouchSDKNamed("BatteryOutline")) {
    setOpaque(false);
}

void QuillBatteryView::drawRect(const pf::Rect&) {
    const pf::Rect area = bounds();
    QuillBatteryDrawing drawing;
    drawing.outline = area;
    drawing.outlineDrawn = outline_ != nullptr;
    if (stylusConnected_) {
        pf::Rect bar = area.inset({2, 2, 2, 2});
        // Three points stay free at the right: at the default width of 29 the inset leaves 25, so
        // a full bar is 22 wide and level 50 gives 11.
        bar.size.width = batteryLevel_ / 100.0 * (bar.size.width - 3);
        const double slant = batteryLevel_ > 95 ? 0 : 3;
        drawing.level = {{bar.minX(), bar.minY()}, {bar.maxX(), bar.minY()}, {bar.maxX() - slant, bar.maxY()},
                         {bar.minX(), bar.maxY()}};
        drawing.levelColor = batteryLevel_ > 20 ? quillColor(99, 211, 113) : quillColor(239, 58, 71);
    } else {
        // The same three points are cut off before insetting, which centres the cross on the
        // remaining width.
        const pf::Rect box = pf::Rect{area.origin, {area.size.width - 3, area.size.height}}.inset({3, 9, 3, 9});
        drawing.cross = {{{box.minX(), box.minY()}, {box.maxX(), box.maxY()}},
                         {{box.minX(), box.maxY()}, {box.maxX(), box.minY()}}};
        drawing.crossColor = kCrossColor;
    }
    lastDrawing_ = std::move(drawing);
}

}  // namespace quill
