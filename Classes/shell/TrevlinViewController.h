#pragma once
// The motion-pointer screen (main view type 1): the phone is held like a pointer. While its
// trigger (or left button) is held, changes of the device's attitude since capture began
// become air-mode pointer moves, 500 points per radian; it also has left and right buttons
// and a scroll pad (pan to scroll, tap for the scroll tap, tap then press to zoom).
//
// Capture: a motion manager on the given source is polled by a repeating timer of the
// sampling interval (never below ShellSettings::kMinSamplingInterval) while the screen is
// shown. Attitude differences are wrapped into (-pi, pi], so turning across the +-pi seam
// moves the pointer by the turn, not by a whole circle.
//
// Owned by the hub, which it holds weakly (modifiers, sounds); every record goes through the
// handler. Timers and delayed calls run on the main run loop. Main thread only.

#include <memory>
#include <optional>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/shell/MotionPointerSurface.h"
#include "platform/device/Motion.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class TrevlinViewController final : public pf::ViewController, public MotionPointerSurface {
    struct Key {};

public:
    static constexpr double kPointsPerRadian = 500;
    static constexpr pf::TimeInterval kMotionUpdateInterval = 0.01;
    static constexpr pf::TimeInterval kAirMotionDelay = 0.2;
    static constexpr pf::TimeInterval kTapLength = 0.2;
    static constexpr pf::TimeInterval kTapThenHold = 0.3;
    static constexpr pf::TimeInterval kHoldPressDelay = 0.4;
    static constexpr pf::TimeInterval kClickLength = 0.05;
    static constexpr pf::TimeInterval kScrollTapLength = 0.25;
    static constexpr pf::TimeInterval kScrollTapDelay = 0.35;
    static constexpr pf::TimeInterval kScrollDoubleTap = 0.2;

    static std::shared_ptr<TrevlinViewController> create(std::weak_ptr<MotionPointerHost> host,
                                                         std::shared_ptr<CorvaneProtocolHandler> handler,
                                                         std::shared_ptr<pf::MotionSource> source = pf::MotionSource::shared());
    TrevlinViewController(Key, std::weak_ptr<MotionPointerHost> host, std::shared_ptr<CorvaneProtocolHandler> handler,
                          std::shared_ptr<pf::MotionSource> source);
    ~TrevlinViewController() override;

    // --- MotionPointerSurface
    std::shared_ptr<pf::View> view() override { return pf::ViewController::view(); }
    void startMotionCapture() override;
    void stopMotionCapture() override;
    void setSamplingInterval(float seconds) override;
    void setAccelerometerInterval(pf::TimeInterval seconds) override { accelerometerInterval_ = seconds; }
    void setBottomViewHeight(double height) override;

    bool isCapturingMotion() const override { return timer_ != nullptr; }
    pf::TimeInterval samplingInterval() const { return samplingInterval_; }
    bool allowAirMotion() const { return allowAirMotion_; }
    // Attitude angles in radians, as the capture timer hands them over.
    void sendMovementX(double x, double y);
    // The difference of two angles, wrapped into (-pi, pi].
    static double angleDifference(double to, double from);

    // Buttons, for the input driver and layout checks.
    const std::shared_ptr<pf::Button>& triggerButton() const { return triggerButton_; }
    const std::shared_ptr<pf::Button>& leftMouseButton() const { return leftMouseButton_; }
    const std::shared_ptr<pf::Button>& rightMouseButton() const { return rightMouseButton_; }
    const std::shared_ptr<pf::Button>& scrollPad() const { return scrollPad_; }
    const std::shared_ptr<pf::ImageView>& backgroundImage() const { return backgroundImage_; }
    const std::shared_ptr<pf::ImageView>& toolbarTopImageView() const { return toolbarTopImageView_; }
    static const char* backgroundImageNameForHeight(double screenHeight);

    void loadView() override;
    void updateView();

private:
    std::shared_ptr<TrevlinViewController> self() { return sharedAs<TrevlinViewController>(); }
    template <class F>
    void after(pf::TimeInterval delay, const char* name, F fn);
    void cancel(const char* name);
    std::string modifier() const;

    void updateDeviceMotionCapture();
    void checkFaceDown();
    void resetMovement();
    void click(bool down, bool isLeft);

    void triggerButtonDown();
    void triggerButtonUp();
    void leftMouseButtonDown();
    void leftMouseButtonUp();
    void rightMouseButtonDown();
    void rightMouseButtonUp();
    void scrollpadButtonDown();
    void scrollpadButtonUp();
    void handlePanGesture(pf::PanGestureRecognizer& pan);

    const std::weak_ptr<MotionPointerHost> host_;
    const std::shared_ptr<CorvaneProtocolHandler> handler_;
    const std::shared_ptr<pf::MotionSource> source_;
    std::unique_ptr<pf::MotionManager> motionManager_;
    std::optional<pf::Attitude> referenceAttitude_;
    std::shared_ptr<pf::Timer> timer_;
    pf::TimeInterval samplingInterval_ = 0.01;
    pf::TimeInterval accelerometerInterval_ = 0.01;
    bool isFaceUp_ = true;

    std::shared_ptr<pf::Button> triggerButton_;
    std::shared_ptr<pf::View> triggerBack_;
    std::shared_ptr<pf::Button> leftMouseButton_;
    std::shared_ptr<pf::Button> rightMouseButton_;
    std::shared_ptr<pf::Button> scrollPad_;
    std::shared_ptr<pf::ImageView> toolbarTopImageView_;
    std::shared_ptr<pf::ImageView> backgroundImage_;

    bool allowAirMotion_ = false;
    bool hasLeftMouseDown_ = false;
    bool hasPendingMouseDown_ = false;
    bool pendingScrollTap_ = false;
    bool isScrollZooming_ = false;
    double prevDeviceX_ = 0;
    double prevDeviceY_ = 0;
    pf::Point prevScrollPoint_{-1, -1};
    pf::TimeInterval lastTouchDownTime_ = -1e9;
    pf::TimeInterval lastTouchUpTime_ = -1e9;
    pf::TimeInterval lastTouchScrollDownTime_ = -1e9;
    pf::TimeInterval lastTouchScrollUpTime_ = -1e9;
    int scrollCount_ = 0;
    double scrollDistanceX_ = 0;
    double scrollDistanceY_ = 0;
    double origScrollPadY_ = 0;
    double bottomViewHeight_ = 0;
};

} // namespace trevlin
