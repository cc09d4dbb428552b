#pragma once
// What the kit's pen screens share: the platform generation that picks their styles, the
// size they ask for in a popover, and their footer (an italic note under a section).

#include <memory>
#include <string>

#include "platform/values/Color.h"
#include "platform/values/Geometry.h"

namespace pf {
class View;
}

namespace kestrel::screens {

inline constexpr pf::Size kPopoverContentSize{320, 430};

// The platform's version, compared as a number, is 7.0 or later.
bool sevenOrLater();

struct FooterStyle {
    double height = 50;  // of the label, which may overhang its view
    pf::Color color;
    double fontSize = 14;
    bool sizeToFit = false;
};

// A view `width` by `viewHeight` holding a word-wrapped label inset by 10 points.
std::shared_ptr<pf::View> footerView(double width, double viewHeight, const std::string& text, const FooterStyle& style);

} // namespace kestrel::screens
