#pragma once
// A rectangle on screen that draws nothing by itself and holds subviews: the base of every
// widget and of the app's own views. Headless: nothing is rendered, but geometry, hierarchy,
// hit testing, layout passes, touches and gesture recognizers behave as on the device.
//
// Ownership: views live in std::shared_ptr; a superview owns its subviews, superview() and
// window() are weak. A view owns its gesture recognizers and its Layer values.
// Geometry: frame() is in the superview's coordinates and derived from center(), bounds()
// and transform() (scale and translation only are meaningful); bounds().origin is the
// scroll position of the content.
// Layout: setNeedsLayout() marks the view; the application's next display pass (after
// every injected event, or on the run loop) calls layoutSubviews() top-down, then
// drawRect() for views marked with setNeedsDisplay(). A mark also flags the superviews up
// the tree, so the pass goes down only where something below is marked.
// Animations (View::animate, begin/commit below; Animator.h): property changes take their
// final values at once and only the completions wait for the Clock. Curves are accepted and
// not simulated.
// Main thread only, except that a view outside any window may be built and configured on
// another thread (as icons are, off the main thread) before the main thread adds it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/values/Color.h"
#include "platform/values/Geometry.h"
#include "platform/ui/Responder.h"

namespace pf {

class GestureRecognizer;
class ViewController;
class Window;

enum class ContentMode {
    ScaleToFill,
    ScaleAspectFit,
    ScaleAspectFill,
    Redraw,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// How a subview follows a change of its superview's size; flags combine.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1u << 0,
    AutoresizingFlexibleWidth = 1u << 1,
    AutoresizingFlexibleRightMargin = 1u << 2,
    AutoresizingFlexibleTopMargin = 1u << 3,
    AutoresizingFlexibleHeight = 1u << 4,
    AutoresizingFlexibleBottomMargin = 1u << 5,
};

// The view's compositing properties, kept for readers (tests, drawing); nothing renders them.
struct Layer {
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    std::optional<Color> shadowColor;
    double shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
    bool masksToBounds = false;  // the same flag as View::clipsToBounds
};

class View : public Responder {
public:
    explicit View(Rect frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // --- Geometry
    Rect frame() const;
    // Sets center and bounds size (with a scaling transform, the size is divided by it).
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point center) { center_ = center; }
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform) { transform_ = transform; }

    // Conversions between this view and `other` (null: the window's coordinates).
    Point convertPointToView(Point point, const View* other) const;
    Point convertPointFromView(Point point, const View* other) const;
    // `point` from `window`'s coordinates into this view's; nothing when this view is not in
    // `window`. One walk up the tree: touches convert their location on every move.
    std::optional<Point> convertPointFromWindow(Point point, const Window& window) const;
    Rect convertRectToView(const Rect& rect, const View* other) const;
    Rect convertRectFromView(const Rect& rect, const View* other) const;

    // --- Hierarchy
    std::shared_ptr<View> superview() const;
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // The window at the root of this view's hierarchy, or null when not in one.
    std::shared_ptr<Window> window() const;
    // Adds on top (moving it from a former superview); adding a view to itself or to one of
    // its own descendants is refused (pf::Exception).
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index);
    void insertSubviewAboveSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void insertSubviewBelowSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first) with `tag`.
    std::shared_ptr<View> viewWithTag(int tag);

    // Hooks around hierarchy changes (defaults do nothing).
    virtual void willMoveToSuperview(const std::shared_ptr<View>& newSuperview);
    virtual void didMoveToSuperview();
    virtual void willMoveToWindow(const std::shared_ptr<Window>& newWindow);
    virtual void didMoveToWindow();

    // --- Appearance
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden) { hidden_ = hidden; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
    bool clipsToBounds() const { return layer().masksToBounds; }
    void setClipsToBounds(bool clips);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }
    Layer& layer();
    const Layer& layer() const;
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    // What a view tree dump shows as this view's text; empty for plain views.
    virtual std::string inspectionText() const { return {}; }
    // Extra words for a dump line (e.g. "selected"); empty for plain views.
    virtual std::string inspectionFlags() const { return {}; }
    // `text` in double quotes with '"', '\\' and newlines escaped, as dump lines show text.
    static std::string quotedForInspection(const std::string& text);

    // --- Layout and drawing
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    // Runs layoutSubviews() here and below where marked.
    void layoutIfNeeded();
    bool needsLayout() const { return needsLayout_; }
    // Marks the view for drawRect() in the next display pass.
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    // A view below is marked: the next pass goes down through this one.
    bool subviewNeedsLayout() const { return subviewNeedsLayout_; }
    bool subviewNeedsDisplay() const { return subviewNeedsDisplay_; }
    virtual void drawRect(const Rect& rect);
    // Runs drawRect() here and below where marked.
    void displayIfNeeded();
    // The size that suits the content within `size`; the current size by default.
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // --- Events
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    // The deepest visible, interactive descendant containing `point` (own coordinates),
    // searching subviews front to back; this view when no subview takes it; null when the
    // point is outside, or the view is hidden, non-interactive or nearly transparent.
    virtual std::shared_ptr<View> hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    // Asked of the view a touch landed on when a recognizer that follows the touch wants to
    // begin (or recognize); false makes it fail. A slider refuses the recognizers of the
    // views around it while it follows a finger, so a drag on it never scrolls a table.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& /*recognizer*/) { return true; }

    // The view's controller when it is a controller's root view, else the superview.
    std::shared_ptr<Responder> nextResponder() const override;
    std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }

    // --- Gesture recognizers (owned by the view)
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
        return gestureRecognizers_;
    }

    // --- Animations (Animation.cpp). The changes run at once; `completion` (finished = true)
    // runs when delay + duration have passed on the Clock, or at Animator::finishAll().
    static void animate(TimeInterval duration, TimeInterval delay, unsigned options,
                        const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {});
    static void animate(TimeInterval duration, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {});
    // Begin/commit style: every setting applies to the innermost open block.
    using DidStopHandler =
        std::function<void(const std::string& animationID, bool finished, const std::string& context)>;
    static void beginAnimations(std::string animationID = {}, std::string context = {});
    static void setAnimationDuration(TimeInterval duration);
    static void setAnimationDelay(TimeInterval delay);
    static void setAnimationCurve(unsigned curveOption);
    static void setAnimationDidStopHandler(DidStopHandler handler);
    static void commitAnimations();

private:
    friend class ViewController;
    friend class Window;

    void attachSubview(const std::shared_ptr<View>& view, std::size_t index);
    void detachFromSuperview();
    void notifyWindowChange(const std::shared_ptr<Window>& newWindow, bool after);
    void resizeSubviews(Size oldSize);
    void scheduleDisplayPass();
    // Flags the superviews up to the first already flagged: something below needs layout
    // (display).
    void markSuperviewsForLayout();
    void markSuperviewsForDisplay();
    bool isInLayoutPath() const { return needsLayout_ || subviewNeedsLayout_; }
    bool isInDisplayPath() const { return needsDisplay_ || subviewNeedsDisplay_; }
    // `point` from the root of `view`'s tree into `view`, ancestors first; returns the root.
    static const View& convertFromRoot(const View& view, Point& point);

    Point center_;
    Rect bounds_;
    AffineTransform transform_;
    // Not owned; cleared by the superview as it goes. Walks up the tree that only read (a
    // touch converts its location on every move) take no reference through it.
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<ViewController> viewController_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
    // Made on first change: most views keep the defaults, and a dock holds thousands of views.
    std::unique_ptr<Layer> layer_;
    std::optional<Color> backgroundColor_;
    std::string accessibilityLabel_;
    double alpha_ = 1;
    int tag_ = 0;
    unsigned autoresizingMask_ = AutoresizingNone;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    bool hidden_ = false;
    bool opaque_ = true;
    bool autoresizesSubviews_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool needsLayout_ = true;
    bool needsDisplay_ = false;
    // A subview, or one below it, is marked: kept on every superview of a marked view.
    bool subviewNeedsLayout_ = false;
    bool subviewNeedsDisplay_ = false;
};

// Animation options for View::animate; the curve is one of the four, the others are flags.
enum AnimationOption : unsigned {
    AnimationOptionAllowUserInteraction = 1u << 1,
    AnimationOptionBeginFromCurrentState = 1u << 2,
    AnimationOptionCurveEaseInOut = 0u << 16,
    AnimationOptionCurveEaseIn = 1u << 16,
    AnimationOptionCurveEaseOut = 2u << 16,
    AnimationOptionCurveLinear = 3u << 16,
};

} // namespace pf
