/*
 * Runs the press-to-connect target as a chain of layer animations. awakeFromNib builds the circles
 * and starts the idle pulse; startAnimatingConnection leads through phase 2 into an endless loop,
 * and stopAnimatingConnection leads back to idle. There are no timers: animationDidStop reads the
 * mark on a finished animation and calls the next step. The fixed start scales repeat values the
 * step before reached, so they must be changed together.
 */
#include "quill/QuillPressToConnectView.h"

#include "platform/ui/Screen.h"
#include "quill/QuillSettingsStoryboard.h"

namespace quill {

namespace {

constexpr const char* kSize = "size";
constexpr const char* kOpacity = "opacity";
constexpr const char* kScale = "transform.scale";
constexpr const char* kTransform = "transform";
constexpr const char* kBorderWidth = "borderWidth";

pf::LayerAnimation timed(pf::LayerAnimation animation, pf::TimeInterval duration, pf::TimingFunction curve) {
    animation.duration = duration;
    animation.timing = curve;
    return animation;
}

pf::LayerAnimation basic(const char* keyPath, std::optional<double> from, double to, pf::TimeInterval duration,
                         pf::TimingFunction curve = pf::TimingFunction::linear()) {
    auto animation = QuillPressToConnectView::buildAnimationWithKeyPath(keyPath);
    animation.fromValue = from;
    animation.toValue = to;
    return timed(std::move(animation), duration, curve);
}

// The key path is empty because each member names its own. Callers give members a duration of 0
// and set the real length and curve on the group.
pf::LayerAnimation group(std::vector<pf::LayerAnimation> members, pf::TimeInterval duration, pf::TimingFunction curve) {
    auto animation = QuillPressToConnectView::buildAnimationWithKeyPath("");
    animation.animations = std::move(members);
    return timed(std::move(animation), duration, curve);
}

// A reversing animation runs back before it repeats, so a 1.2 second idle pulse takes 2.4 seconds
// for a full cycle.
pf::LayerAnimation forever(pf::LayerAnimation animation, bool reversing, pf::TimeInterval delay = 0) {
    animation.repeatCount = pf::LayerAnimation::kForever;
    animation.autoreverses = reversing;
    animation.beginDelay = delay;
    return animation;
}

pf::LayerAnimation idlePulse(double to, bool scalesZ, pf::TimeInterval delay, const char* keyPath = kTransform) {
    auto animation = basic(keyPath, 1, to, 1.2, kQuillPulseCurve);
    animation.scalesZ = scalesZ;
    return forever(std::move(animation), true, delay);
}

std::optional<pf::Color> withAlpha(const std::optional<pf::Color>& color, double alpha) {
    if (!color) return std::nullopt;
    return color->withAlpha(alpha);
}

}  // namespace

QuillPressToConnectView::QuillPressToConnectView(pf::Rect frame)
    : pf::Control(frame),
      largeWhiteCircle_(std::make_shared<pf::View>()),
      smallRing_(std::make_shared<pf::View>()),
      largeRing_(std::make_shared<pf::View>()),
      connectionIconView_(std::make_shared<QuillTemplateImageView>()) {}

// Holding the end state is what joins the phases. The model scale stays at 1, so the white circle,
// which ends phase 1 at 1.18, would otherwise snap back to 1 before phase 2 picks it up at 1.18.
pf::LayerAnimation QuillPressToConnectView::buildAnimationWithKeyPath(const std::string& keyPath) {
    pf::LayerAnimation animation;
    animation.keyPath = keyPath;
    animation.fillsBoth = true;
    animation.removedOnCompletion = false;
    return animation;
}

void QuillPressToConnectView::awakeFromNib() {
    // The order sets the stacking: large ring at the back, then white circle and small ring, with
    // the icon added last. Touches are turned off on all of them so that they reach the control
    // itself.
    for (const auto& view : {largeRing_, largeWhiteCircle_, smallRing_}) {
        view->setUserInteractionEnabled(false);
        addSubview(view);
    }
    connectionIconView_->setUserInteractionEnabled(false);
    smallRing_->layer().borderWidth = 0.5;
    smallRingLayer_.setModelValue(kBorderWidth, 0.5);
    // One device pixel plus 0.2 points: on a screen of scale 2 that is 0.5 + 0.2 = 0.7 points.
    largeRing_->layer().borderWidth = 1.0 / pf::Screen::main().scale() + 0.2;
    for (auto* layer : {&largeWhiteCircleLayer_, &smallRingLayer_, &largeRingLayer_, &iconLayer_}) {
        layer->setModelValue(kScale, 1);
        layer->setModelValue(kTransform, 1);
        layer->setModelValue(kOpacity, 1);
    }
    connectionIconView_->setImage(QuillSettingsStoryboard::imageInQuillTouchSDKNamed("connectionIcon"));
    connectionIconView_->setContentMode(pf::ContentMode::Center);
    addSubview(connectionIconView_);
    idleAnimation();
}

void QuillPressToConnectView::setPrimaryColor(std::optional<pf::Color> color) {
    primaryColor_ = color;
    setNeedsLayout();
}

void QuillPressToConnectView::setSecondaryColor(std::optional<pf::Color> color) {
    secondaryColor_ = color;
    setNeedsLayout();
}

void QuillPressToConnectView::layoutSubviews() {
    pf::Control::layoutSubviews();
    const pf::Rect area{{0, 0}, bounds().size};
    // Half the width as radius gives a circle only while the frame is square. In a 100 point
    // target the white circle is 90 wide with radius 45.
    const auto place = [](const std::shared_ptr<pf::View>& view, const pf::Rect& frame) {
        view->setFrame(frame);
        view->layer().cornerRadius = frame.size.width / 2;
    };
    place(largeWhiteCircle_, area.inset({5, 5, 5, 5}));
    largeWhiteCircle_->setBackgroundColor(secondaryColor_);
    place(smallRing_, area.inset({9, 9, 9, 9}));
    smallRing_->setBackgroundColor(pf::Color::clear());
    if (primaryColor_) smallRing_->layer().borderColor = *primaryColor_;
    place(largeRing_, area);
    largeRing_->setBackgroundColor(pf::Color::clear());
    if (secondaryColor_) largeRing_->layer().borderColor = secondaryColor_->withAlpha(0.3);
    connectionIconView_->setFrame(area);
    connectionIconView_->setBackgroundColor(pf::Color::clear());
    // The flag is read again here so that a layout pass after dimConnectionIcon keeps the icon
    // dimmed.
    connectionIconView_->setTintColor(iconDimmed_ ? withAlpha(primaryColor_, 0.7) : primaryColor_);
}

void QuillPressToConnectView::dimConnectionIcon() {
    iconDimmed_ = true;
    connectionIconView_->setTintColor(withAlpha(primaryColor_, 0.7));
}

void QuillPressToConnectView::brightenConnectionIcon() {
    iconDimmed_ = false;
    connectionIconView_->setTintColor(withAlpha(primaryColor_, 1));
}

// The mark goes in under "id", where animationDidStop looks for it. The delegate is weak because
// the view owns the layers that hold the animation.
pf::LayerAnimation QuillPressToConnectView::marked(pf::LayerAnimation animation, const char* mark) {
    animation.values["id"] = mark;
    animation.delegate = std::weak_ptr<pf::LayerAnimationDelegate>(sharedAs<QuillPressToConnectView>());
    return animation;
}

void QuillPressToConnectView::setLargeRingOpacity(double opacity) {
    largeRing_->setAlpha(opacity);
    largeRingLayer_.setModelValue(kOpacity, opacity);
}

void QuillPressToConnectView::idleAnimation() {
    state_ = QuillAnimationConnectionStateIdle;
    smallRingLayer_.addAnimation(idlePulse(3, false, 0.3, kBorderWidth), "borderPulse");
    smallRingLayer_.addAnimation(idlePulse(1.045, false, 0.6), "transformPulse");
    largeWhiteCircleLayer_.addAnimation(idlePulse(0.975, true, 0), "growPulse");
    // Drops the scale and fade left from connecting. The opacity then has to be put back to 1,
    // because the loop set it to 0.
    largeRingLayer_.removeAllAnimations();
    setLargeRingOpacity(1);
    largeRingLayer_.addAnimation(idlePulse(0.965, true, 0.4), "growLgRing");
}

void QuillPressToConnectView::startAnimatingConnection() {
    state_ = QuillAnimationConnectionStateConnecting;
    smallRingLayer_.removeAllAnimations();
    largeRingLayer_.removeAllAnimations();
    largeWhiteCircleLayer_.removeAllAnimations();
    largeWhiteCircleLayer_.addAnimation(basic(kScale, std::nullopt, 1.18, 0.14, kQuillQuickCurve), kSize);
    // All three circles take 0.14 seconds, but only the large ring carries the mark, so phase 2
    // starts once.
    largeRingLayer_.addAnimation(marked(basic(kScale, std::nullopt, 1.42, 0.14, kQuillQuickCurve), kQuillPhase1Mark),
                                 kSize);
    smallRingLayer_.addAnimation(group({basic(kBorderWidth, std::nullopt, 4, 0), basic(kScale, std::nullopt, 1.2, 0)},
                                       0.14, kQuillQuickCurve),
                                 kSize);
}

void QuillPressToConnectView::startAnimatingConnectionPhase2() {
    smallRingLayer_.addAnimation(group({basic(kScale, std::nullopt, 0.54, 0), basic(kBorderWidth, std::nullopt, 1, 0)},
                                       0.6, kQuillSettleCurve),
                                 kSize);
    largeRingLayer_.addAnimation(basic(kScale, 1.42, 0.5, 0.6, kQuillSettleCurve), kSize);
    iconLayer_.addAnimation(basic(kOpacity, std::nullopt, 0, 0.36), kOpacity);
    largeWhiteCircleLayer_.addAnimation(marked(basic(kScale, 1.18, 0.6, 0.6, kQuillSettleCurve), kQuillPhase2Mark),
                                        kSize);
}

void QuillPressToConnectView::startLoopingConnectionAnimation() {
    smallRingLayer_.addAnimation(
        forever(group({basic(kBorderWidth, std::nullopt, 4, 0), basic(kScale, std::nullopt, 0.66, 0)}, 1.0,
                      kQuillPulseCurve),
                true),
        kSize);
    largeWhiteCircleLayer_.addAnimation(forever(basic(kScale, 0.6, 0.7, 1.0, kQuillPulseCurve), true, 0.3), kSize);
    // The large ring does not reverse: it grows from 0.5 to 1.1 while the next animation fades it
    // from 1 to 0, both over 2 seconds after the same delay. The jump back to 0.5 thus falls where
    // the ring is invisible.
    largeRingLayer_.addAnimation(forever(basic(kScale, 0.5, 1.1, 2.0, pf::TimingFunction::easeOut()), false, 0.6),
                                 kSize);
    largeRingLayer_.addAnimation(forever(basic(kOpacity, 1, 0, 2.0, kQuillPulseCurve), false, 0.6), kOpacity);
    setLargeRingOpacity(0);
}

// state_ stays at connecting while the circles settle; idleAnimation resets it when the marked
// animation finishes. Until then animateToCompelte still works, so a connection reported just
// after the release is shown.
void QuillPressToConnectView::stopAnimatingConnection() {
    auto settle = group({basic(kScale, 0.66, 1, 0), basic(kBorderWidth, std::nullopt, 1, 0)}, 0.6, kQuillSettleCurve);
    // Unlike the others, this one removes itself, which returns the ring to its model values,
    // scale 1 and border 0.5, for the idle pulse.
    settle.removedOnCompletion = true;
    smallRingLayer_.addAnimation(std::move(settle), kSize);
    largeRingLayer_.addAnimation(basic(kScale, std::nullopt, 1, 0.6, kQuillSettleCurve), kSize);
    largeRingLayer_.addAnimation(basic(kOpacity, std::nullopt, 1, 0.6), kOpacity);
    iconLayer_.addAnimation(basic(kOpacity, std::nullopt, 1, 0.6), kOpacity);
    largeWhiteCircleLayer_.addAnimation(marked(basic(kScale, std::nullopt, 1, 0.6, kQuillSettleCurve), kQuillStopMark),
                                        kSize);
}

void QuillPressToConnectView::animationDidStop(const pf::LayerAnimation& animation, bool finished) {
    if (!finished) return;
    const auto mark = animation.values.find("id");
    if (mark == animation.values.end()) return;
    if (mark->second == kQuillPhase1Mark) {
        startAnimatingConnectionPhase2();
    } else if (mark->second == kQuillPhase2Mark) {
        startLoopingConnectionAnimation();
    } else if (mark->second == kQuillStopMark) {
        idleAnimation();
    }
}

void QuillPressToConnectView::animateToCompelte() {
    // Ignores a connection that no press here started, and a second report of the same one.
    if (state_ != QuillAnimationConnectionStateConnecting) return;
    state_ = QuillAnimationConnectionStateComplete;
    connectionIconView_->setAlpha(0);
    std::weak_ptr<QuillPressToConnectView> weak = sharedAs<QuillPressToConnectView>();
    pf::View::animate(
        0.3,
        [weak] {
            if (const auto self = weak.lock()) {
                // A scale of 0 would give a transform that cannot be inverted, so it stops at
                // 0.01.
                self->setTransform(pf::AffineTransform::makeScale(0.01, 0.01));
                self->setAlpha(0);
            }
        },
        [weak](bool) {
            const auto self = weak.lock();
            if (!self) return;
            // The view is at alpha 0 here, so the jump from 0.01 to 1.15 is not seen; the second
            // animation brings it back into view.
            self->setTransform(pf::AffineTransform::makeScale(1.15, 1.15));
            self->connectionIconView_->setAlpha(1);
            pf::View::animate(0.3, 0.35, 0, [weak] {
                if (const auto again = weak.lock()) {
                    again->setTransform(pf::AffineTransform::identity());
                    again->setAlpha(1);
                }
            });
        });
}

}  // namespace quill
