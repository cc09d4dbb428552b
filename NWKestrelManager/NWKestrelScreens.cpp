/*
 * Builds the footer used by the pen screens and tells which platform generation is running.
 */
#include "NWKestrelManager/NWKestrelScreens.h"

#include <cstdlib>

#include "platform/device/Device.h"
#include "platform/ui/Label.h"

namespace kestrel::screens {

// strtod stops at a second dot, so "7.1.2" counts as 7.1.
bool sevenOrLater() { return std::strtod(pf::Device::current().systemVersion().c_str(), nullptr) >= 7.0; }

std::shared_ptr<pf::View> footerView(double width, double viewHeight, const std::string& text, const FooterStyle& style) {
    auto footer = std::make_shared<pf::View>(pf::Rect{0, 0, width, viewHeight});
    // Ten points stay free on either side: a width of 320 gives a label of 300.
    auto label = std::make_shared<pf::Label>(pf::Rect{10, 0, width - 20, style.height});
    label->setLineBreakMode(pf::LineBreakMode::WordWrap);
    label->setNumberOfLines(0);
    label->setTextColor(style.color);
    label->setFont(pf::Font::italicSystemFont(style.fontSize));
    label->setBackgroundColor(pf::Color::clear());
    label->setText(text);
    // Fitting comes after the font and text are set, as it depends on them.
    if (style.sizeToFit) label->sizeToFit();
    footer->addSubview(label);
    return footer;
}

} // namespace kestrel::screens
