/*
 * Scrolls by moving the bounds' origin: drags, offsets set from code and the settling after a lift
 * all go through moveTo(), which tells the delegate only of real changes. handlePan() measures a
 * drag from the offset saved at its start, and restingOffset() picks where it ends. The offset
 * jumps to its target at once; the Animator only times the closing delegate call.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/PanGestureRecognizer.h"

namespace pf {

ScrollView::ScrollView(Rect frame) : View(frame) { setClipsToBounds(true); }

std::shared_ptr<PanGestureRecognizer> ScrollView::panGestureRecognizer() {
    if (!pan_) {
        pan_ = std::make_shared<PanGestureRecognizer>();
        pan_->setEnabled(scrollEnabled_);
        pan_->setDelaysTouchesBegan(false);
        // The view owns the recognizer, which holds this action, so a strong capture would be a
        // cycle that keeps both alive.
        std::weak_ptr<ScrollView> weak = sharedAs<ScrollView>();
        pan_->addAction([weak](GestureRecognizer& r) {
            if (auto self = weak.lock()) self->handlePan(static_cast<PanGestureRecognizer&>(r));
        });
        addGestureRecognizer(pan_);
    }
    return pan_;
}

void ScrollView::didMoveToWindow() {
    // Makes the recognizer on entering a window unless a caller already asked for it; later calls
    // find pan_ set.
    if (window()) panGestureRecognizer();
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    if (pan_) pan_->setEnabled(enabled);
}

void ScrollView::setDelaysContentTouches(bool delays) { delaysContentTouches_ = delays; }

Point ScrollView::maximumContentOffset() const {
    const Size size = bounds().size;
    // The floor of zero also keeps std::clamp valid in clamped(): content 300 wide in a 375 wide
    // view gives 0, not -75.
    return {std::max(0.0, contentSize_.width - size.width), std::max(0.0, contentSize_.height - size.height)};
}

Point ScrollView::clamped(Point offset) const {
    const Point max = maximumContentOffset();
    return {std::clamp(offset.x, 0.0, max.x), std::clamp(offset.y, 0.0, max.y)};
}

void ScrollView::moveTo(Point offset) {
    const Rect b = bounds();
    // A drag held against the edge clamps to the same offset again, and this keeps it from
    // reporting did-scroll each time.
    if (offset == b.origin) return;
    setBounds({offset, b.size});
    setNeedsLayout();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    // The offset is taken as given, without clamping. The animated end call follows even when
    // nothing moved.
    moveTo(offset);
    if (!animated) return;
    std::weak_ptr<ScrollView> weak = sharedAs<ScrollView>();
    Application::shared().animator().schedule(0, kSettleDuration, [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->scrollViewDidEndScrollingAnimation(*self);
    });
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    const Rect visible = bounds();
    Point offset = visible.origin;
    // Each axis moves just far enough: with 0 to 100 visible, a rect from 150 to 180 gives offset
    // 80. A rect overhanging both sides ends aligned at its right or bottom edge, as the later
    // test overwrites the earlier one.
    if (rect.minX() < visible.minX()) offset.x = rect.minX();
    if (rect.maxX() > visible.maxX()) offset.x = rect.maxX() - visible.size.width;
    if (rect.minY() < visible.minY()) offset.y = rect.minY();
    if (rect.maxY() > visible.maxY()) offset.y = rect.maxY() - visible.size.height;
    setContentOffset(clamped(offset), animated);
}

Point ScrollView::restingOffset(Point velocity) const {
    const Point here = clamped(contentOffset());
    if (!pagingEnabled_) return here;
    const Size page = bounds().size;
    auto settle = [](double offset, double start, double pageSize, double speed, double max) {
        if (pageSize <= 0) return offset;
        double index = std::round(offset / pageSize);
        if (std::abs(speed) > kPageFlickVelocity) {
            // A finger moving left or up has negative speed and goes to the next page. Counting
            // from the page where the drag began makes a flick turn one page however far it
            // dragged: pages 375 wide, start 375, speed -400 gives index 2, offset 750.
            const double startIndex = std::round(start / pageSize);
            index = speed < 0 ? startIndex + 1 : startIndex - 1;
        }
        return std::clamp(index * pageSize, 0.0, max);
    };
    const Point max = maximumContentOffset();
    return {settle(here.x, dragStart_.x, page.width, velocity.x, max.x),
            settle(here.y, dragStart_.y, page.height, velocity.y, max.y)};
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    // Keeps the view alive through the delegate calls below, which may release its other owners.
    auto keep = sharedAs<ScrollView>();
    switch (pan.state()) {
    case GestureRecognizerState::Began: {
        dragging_ = true;
        // A pending settle callback that finds this false returns without calling the delegate.
        decelerating_ = false;
        dragStart_ = contentOffset();
        const Point t = pan.translationInView(this);
        // The axis is chosen once per drag, from the movement that began it; a tie goes to
        // horizontal.
        lockedAxis_ = directionalLock_ ? (std::abs(t.x) >= std::abs(t.y) ? 1 : 2) : 0;
        if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
        [[fallthrough]];
    }
    case GestureRecognizerState::Changed: {
        Point t = pan.translationInView(this);
        if (lockedAxis_ == 1) t.y = 0;
        if (lockedAxis_ == 2) t.x = 0;
        moveTo(clamped({dragStart_.x - t.x, dragStart_.y - t.y}));
        break;
    }
    case GestureRecognizerState::Ended: {
        dragging_ = false;
        const Point rest = restingOffset(pan.velocityInView(this));
        // Without paging the dragged offset is already within its limits, so the two normally
        // match and no deceleration is reported.
        const bool decelerate = !(rest == contentOffset());
        if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate);
        if (!decelerate) break;
        // Set before the delegate calls and the move, so isDecelerating() is already true inside
        // them.
        decelerating_ = true;
        if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
        moveTo(rest);
        std::weak_ptr<ScrollView> weak = keep;
        Application::shared().animator().schedule(0, kSettleDuration, [weak](bool) {
            auto self = weak.lock();
            if (!self || !self->decelerating_) return;
            self->decelerating_ = false;
            if (auto d = self->delegate()) d->scrollViewDidEndDecelerating(*self);
        });
        break;
    }
    case GestureRecognizerState::Cancelled:
        dragging_ = false;
        if (auto d = delegate()) d->scrollViewDidEndDragging(*this, false);
        break;
    default: break;
    }
}

} // namespace pf
