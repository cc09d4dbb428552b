#pragma once
// The two scroll views the full presentation remote lays over the upper screen.
//
// UIScrollTouchView is the strip of slide pages: it reports where the finger is (for the
// pointer; moves at most every 0.05 s) and, when a touch ends inside the picture's band, a
// tap on the left 30 % or the rest of the visible page.
// UIScrollPassThroughView carries the strip and scrolls vertically: pushed up to its
// bottom it lets every touch outside its pull-down tab through to the screen below, and a
// quick tap on the tab asks for the slides back.
// Both report to a SlideStripDelegate held weakly. Main thread only.

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/ui/ScrollView.h"

namespace trevlin {

class SlideStripDelegate : public pf::ScrollViewDelegate {
public:
    virtual void scrollViewDidTapLeft() {}
    virtual void scrollViewDidTapRight() {}
    virtual void scrollViewDidTapPulldown() {}
    // The finger at `point` in the visible page's coordinates.
    virtual void scrollViewDidMove(pf::Point point) { (void)point; }
};

class UIScrollTouchView final : public pf::ScrollView {
public:
    static constexpr pf::TimeInterval kMoveInterval = 0.05;
    static constexpr double kLeftShare = 0.3;

    explicit UIScrollTouchView(pf::Rect frame) : pf::ScrollView(frame) {}

    void setStripDelegate(std::weak_ptr<SlideStripDelegate> delegate);
    void setTouchArea(pf::Rect area) { touchArea_ = area; }
    pf::Rect touchArea() const { return touchArea_; }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    void report(const pf::Touch& touch);

    std::weak_ptr<SlideStripDelegate> stripDelegate_;
    pf::Rect touchArea_;
    pf::TimeInterval lastMove_ = 0;
};

class UIScrollPassThroughView final : public pf::ScrollView {
public:
    static constexpr double kBottomSlack = 15;
    static constexpr pf::TimeInterval kTabTapTime = 0.2;

    explicit UIScrollPassThroughView(pf::Rect frame) : pf::ScrollView(frame) {}

    void setStripDelegate(std::weak_ptr<SlideStripDelegate> delegate);
    void setTabRect(pf::Rect rect) { tabRect_ = rect; }
    pf::Rect tabRect() const { return tabRect_; }

    bool pointInside(pf::Point point, const pf::Event* event) const override;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    std::weak_ptr<SlideStripDelegate> stripDelegate_;
    pf::Rect tabRect_;
    pf::TimeInterval touchStart_ = 0;
};

} // namespace trevlin
