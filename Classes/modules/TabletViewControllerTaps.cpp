// Finger taps on the tablet become mouse clicks; a tap followed by a held touch drags.
#include <cstdlib>

#include "Classes/modules/TabletViewController.h"
#include "platform/dispatch/RunLoop.h"

namespace trevlin {

namespace {
constexpr const char* kTapLeftDown = "initiateTapLeftDown";
constexpr const char* kLeftMouseUp = "sendLeftMouseUp";
} // namespace

void TabletViewController::mouseDown(pf::Point point) {
    const pf::TimeInterval now = pf::Clock::uptime();
    touchDownPoint_ = point;
    lastTouchDownTime_ = now;
    if (lastTouchUpTime_ && now - *lastTouchUpTime_ <= kDoubleTapWindow && hasPendingMouseDown_) {
        pf::RunLoop::main().performAfter(kTapHoldDelay, std::weak_ptr<TabletViewController>(sharedAs<TabletViewController>()), kTapLeftDown, [this] { initiateTapLeftDown(); });
    }
    hasPendingMouseDown_ = false;
}

void TabletViewController::mouseUp(pf::Point point) {
    const pf::TimeInterval now = pf::Clock::uptime();
    if (hasLeftMouseDown_) {
        sendLeftMouseUp();
    } else {
        // Lifted before the hold time: no drag follows, whether or not this was a tap.
        cancelTapLeftDown();
        if (lastTouchDownTime_ && now - *lastTouchDownTime_ <= kTapMaxDuration &&
            std::abs(static_cast<int>(point.x - touchDownPoint_.x)) <= kTapSlop &&
            std::abs(static_cast<int>(point.y - touchDownPoint_.y)) <= kTapSlop) {
            hasPendingMouseDown_ = true;
            initiateTapClick();
        }
    }
    lastTouchUpTime_ = now;
}

void TabletViewController::initiateTapClick() {
    sendLeftMouseDown();
    pf::RunLoop::main().performAfter(kClickReleaseDelay, std::weak_ptr<TabletViewController>(sharedAs<TabletViewController>()), kLeftMouseUp, [this] { sendLeftMouseUp(); });
}

void TabletViewController::initiateTapLeftDown() {
    hasLeftMouseDown_ = true;
    sendLeftMouseDown();
}

void TabletViewController::sendLeftMouseDown() { tabletView_->mouseDown(true); }

void TabletViewController::sendLeftMouseUp() {
    hasLeftMouseDown_ = false;
    tabletView_->mouseDown(false);
}

void TabletViewController::releaseLeftMouse() {
    // A tap's click still waiting for its release is let go now, not after the screen went.
    pf::RunLoop::main().cancelPerforms(this, kLeftMouseUp);
    if (tabletView_->isLeftMouseDown()) sendLeftMouseUp();
}

void TabletViewController::cancelTapLeftDown() {
    hasLeftMouseDown_ = false;
    pf::RunLoop::main().cancelPerforms(this, kTapLeftDown);
}

} // namespace trevlin
