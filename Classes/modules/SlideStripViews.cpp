/*
 * Turns raw touches on two scroll views into pointer positions and taps for a delegate. Each view
 * first lets the base class handle a starting touch, then adds its own timing and area tests. The
 * delegate is locked anew for each report, so one that has gone away simply gets none.
 */
#include "Classes/modules/SlideStripViews.h"

#include "platform/ui/Touch.h"

namespace trevlin {

void UIScrollTouchView::setStripDelegate(std::weak_ptr<SlideStripDelegate> delegate) {
    // The same object serves twice: as the base class's scroll delegate and, kept by its own type,
    // for the strip's calls. The copy must come before the move, which empties the argument.
    setDelegate(delegate);
    stripDelegate_ = std::move(delegate);
}

void UIScrollTouchView::report(const pf::Touch& touch) {
    const auto delegate = stripDelegate_.lock();
    if (!delegate) return;
    const pf::Point at = touch.locationInView(this);
    // Taking off the scroll offset turns a content position into a page position: x 700 at offset
    // 640 gives 60.
    delegate->scrollViewDidMove({at.x - contentOffset().x, at.y - contentOffset().y});
}

void UIScrollTouchView::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    pf::ScrollView::touchesBegan(touches, event);
    if (touches.empty()) return;
    // The first position goes out unthrottled and starts the interval for the moves.
    lastMove_ = pf::Clock::uptime();
    report(*touches.front());
}

void UIScrollTouchView::touchesMoved(const pf::TouchSet& touches, const pf::Event& event) {
    pf::ScrollView::touchesMoved(touches, event);
    const pf::TimeInterval now = pf::Clock::uptime();
    if (touches.empty() || now - lastMove_ < kMoveInterval) return;
    lastMove_ = now;
    report(*touches.front());
}

void UIScrollTouchView::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    if (!isDragging()) pf::ScrollView::touchesEnded(touches, event);
    if (touches.empty()) return;
    const pf::Point at = touches.front()->locationInView(this);
    // Here y keeps its scroll offset, so touchArea_ is in content coordinates; both edges count as
    // outside.
    if (!(at.y > touchArea_.minY() && at.y < touchArea_.maxY())) return;
    const auto delegate = stripDelegate_.lock();
    if (!delegate) return;
    // On a view 320 wide, x below 96 is the left part.
    if (at.x - contentOffset().x < kLeftShare * bounds().width()) delegate->scrollViewDidTapLeft();
    else delegate->scrollViewDidTapRight();
}

void UIScrollPassThroughView::setStripDelegate(std::weak_ptr<SlideStripDelegate> delegate) {
    setDelegate(delegate);
    stripDelegate_ = std::move(delegate);
}

bool UIScrollPassThroughView::pointInside(pf::Point point, const pf::Event* event) const {
    if (!pf::ScrollView::pointInside(point, event)) return false;
    // With 1000 points of content in a 480-point frame, the bottom begins at offset 505.
    const bool atBottom = contentOffset().y >= contentSize().height - frame().height() - kBottomSlack;
    return !atBottom || tabRect_.contains(point);
}

void UIScrollPassThroughView::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    pf::ScrollView::touchesBegan(touches, event);
    touchStart_ = pf::Clock::uptime();
}

void UIScrollPassThroughView::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    pf::ScrollView::touchesEnded(touches, event);
    // Measured from the latest touch-down; anything longer than 0.2 s counts as a hold or a
    // scroll.
    if (touches.empty() || pf::Clock::uptime() - touchStart_ > kTabTapTime) return;
    if (!tabRect_.contains(touches.front()->locationInView(this))) return;
    if (const auto delegate = stripDelegate_.lock()) delegate->scrollViewDidTapPulldown();
}

} // namespace trevlin
