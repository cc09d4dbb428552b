#pragma once
// The press-to-connect target: three concentric circles and the connection icon. It pulses
// while idle, runs a connecting animation in phases while a pen is held on it, a stop
// animation when let go, and a completion animation once connected. The animations are kept
// per subview (largeWhiteCircleAnimations() ...) so that what runs can be read; each phase
// starts the next when its marked animation finishes, never when it was interrupted.
// Main thread only.

#include <memory>
#include <optional>

#include "platform/ui/Control.h"
#include "platform/ui/LayerAnimation.h"
#include "quill/QuillTemplateImageView.h"

namespace quill {

enum QuillAnimationConnectionState : int {
    QuillAnimationConnectionStateIdle = 0,
    QuillAnimationConnectionStateConnecting = 1,
    QuillAnimationConnectionStateComplete = 2,
};

inline constexpr pf::TimingFunction kQuillQuickCurve{0, 0, 0.27, 1};
inline constexpr pf::TimingFunction kQuillSettleCurve{0.33, 0, 0.25, 1};
inline constexpr pf::TimingFunction kQuillPulseCurve{0.42, 0, 0.62, 1};

inline constexpr const char* kQuillPhase1Mark = "startAnimatingConnectionPhase1";
inline constexpr const char* kQuillPhase2Mark = "startAnimatingConnectionPhase2";
inline constexpr const char* kQuillStopMark = "stopAnimatingConnection";

class QuillPressToConnectView final : public pf::Control, public pf::LayerAnimationDelegate {
public:
    explicit QuillPressToConnectView(pf::Rect frame = {});

    // Set-up as loaded from the storyboard: circles and icon, then the idle pulse.
    void awakeFromNib();

    std::optional<pf::Color> primaryColor() const { return primaryColor_; }
    void setPrimaryColor(std::optional<pf::Color> color);
    std::optional<pf::Color> secondaryColor() const { return secondaryColor_; }
    void setSecondaryColor(std::optional<pf::Color> color);
    int currentAnimationConnectionState() const { return state_; }

    const std::shared_ptr<pf::View>& largeWhiteCircle() const { return largeWhiteCircle_; }
    const std::shared_ptr<pf::View>& smallRing() const { return smallRing_; }
    const std::shared_ptr<pf::View>& largeRing() const { return largeRing_; }
    const std::shared_ptr<QuillTemplateImageView>& connectionIconView() const { return connectionIconView_; }
    pf::AnimatedLayer& largeWhiteCircleAnimations() { return largeWhiteCircleLayer_; }
    pf::AnimatedLayer& smallRingAnimations() { return smallRingLayer_; }
    pf::AnimatedLayer& largeRingAnimations() { return largeRingLayer_; }
    pf::AnimatedLayer& connectionIconAnimations() { return iconLayer_; }

    void idleAnimation();
    void startAnimatingConnection();
    void stopAnimatingConnection();
    // Only while connecting: shrinks away, then comes back a little large and settles.
    void animateToCompelte();
    void dimConnectionIcon();
    void brightenConnectionIcon();
    // A basic animation of `keyPath` that keeps its end state.
    static pf::LayerAnimation buildAnimationWithKeyPath(const std::string& keyPath);

    void layoutSubviews() override;
    void animationDidStop(const pf::LayerAnimation& animation, bool finished) override;

private:
    void startAnimatingConnectionPhase2();
    void startLoopingConnectionAnimation();
    pf::LayerAnimation marked(pf::LayerAnimation animation, const char* mark);
    void setLargeRingOpacity(double opacity);

    std::optional<pf::Color> primaryColor_;
    std::optional<pf::Color> secondaryColor_;
    std::shared_ptr<pf::View> largeWhiteCircle_;
    std::shared_ptr<pf::View> smallRing_;
    std::shared_ptr<pf::View> largeRing_;
    std::shared_ptr<QuillTemplateImageView> connectionIconView_;
    pf::AnimatedLayer largeWhiteCircleLayer_;
    pf::AnimatedLayer smallRingLayer_;
    pf::AnimatedLayer largeRingLayer_;
    pf::AnimatedLayer iconLayer_;
    int state_ = QuillAnimationConnectionStateIdle;
    bool iconDimmed_ = false;
};

}  // namespace quill
