#include "NWKestrelManager/NWRadarBackgroundView.h"

namespace kestrel {

NWRadarBackgroundView::NWRadarBackgroundView(pf::Rect frame) : pf::View(frame) {
    layer().borderColor = pf::Color::black();
    layer().borderWidth = 0;
    layer().cornerRadius = 0;
    setBackgroundColor(pf::Color{0, 0, 0, 0.8});
    setOpaque(false);
    setClipsToBounds(true);
}

} // namespace kestrel
