#pragma once
// A view whose content is larger than itself: contentOffset (the bounds' origin) says which
// part shows. Dragging is done by its own pan recognizer (panGestureRecognizer(); it cancels
// the content's touches once a drag begins). A drag moves the offset with the finger
// (clamped to the content); on lift the offset settles at once on its resting place (the
// nearest page when paging, the page in the direction of a fast flick), and when that
// differs from where the finger left it, the delegate hears will-begin-decelerating at once
// and did-end-decelerating 0.3 s later on the Clock (the Animator). The delegate is weak.
// Subclasses that override didMoveToWindow() must call this class's version.

#include <memory>

#include "platform/ui/View.h"

namespace pf {

class PanGestureRecognizer;
class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

class ScrollView : public View {
public:
    static constexpr TimeInterval kSettleDuration = 0.3;
    // Flicks faster than this (points per second) turn the page.
    static constexpr double kPageFlickVelocity = 300;

    explicit ScrollView(Rect frame = {});

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size) { contentSize_ = size; }
    // Space kept around the content (recorded; scrolling limits do not use it).
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets inset) { contentInset_ = inset; }
    Point contentOffset() const { return bounds().origin; }
    // Moves at once and reports did-scroll (when it moved); animated, did-end-scrolling-
    // animation follows 0.3 s later.
    void setContentOffset(Point offset, bool animated = false);
    // The largest offset that still shows content (never negative).
    Point maximumContentOffset() const;
    void scrollRectToVisible(const Rect& rect, bool animated);

    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }

    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool enabled) { directionalLock_ = enabled; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    // Kept for callers; content touches are not delayed (the drag cancels them instead).
    bool delaysContentTouches() const { return delaysContentTouches_; }
    void setDelaysContentTouches(bool delays);

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }

    std::shared_ptr<PanGestureRecognizer> panGestureRecognizer();
    void didMoveToWindow() override;

private:
    void handlePan(PanGestureRecognizer& pan);
    Point clamped(Point offset) const;
    Point restingOffset(Point velocity) const;
    void moveTo(Point offset);

    std::shared_ptr<PanGestureRecognizer> pan_;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    Size contentSize_;
    EdgeInsets contentInset_;
    Point dragStart_;
    int lockedAxis_ = 0;  // 0 none, 1 horizontal, 2 vertical
    bool pagingEnabled_ = false;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool directionalLock_ = false;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    bool delaysContentTouches_ = true;
    bool dragging_ = false;
    bool decelerating_ = false;
};

} // namespace pf
