/*
 * Ties a spinner's visibility to its animating flag: it is created hidden and deaf to touches,
 * shown on start and, if so set, hidden on stop.
 */
#include "platform/ui/ActivityIndicatorView.h"

namespace pf {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect{0, 0, style == ActivityIndicatorViewStyle::WhiteLarge ? 37.0 : 20.0,
                style == ActivityIndicatorViewStyle::WhiteLarge ? 37.0 : 20.0}),
      style_(style) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // A running spinner stays visible; a stopped one follows the new setting at once.
    if (!animating_) setHidden(hides);
}

} // namespace pf
