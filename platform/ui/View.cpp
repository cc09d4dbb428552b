/*
 * Keeps a tree of rectangles, converts points through it, moves nodes between parents and runs
 * layout and drawing down it. Center, bounds and transform are what is stored; a frame is computed
 * from them, and conversions go through them one level at a time. The subview list runs from back
 * to front, and attachSubview and removeFromSuperview keep it in step with the raw superview
 * pointer, calling hooks before and after the change. A layout or display mark climbs the tree as
 * flags and posts a pass shared by the whole process; layoutIfNeeded and displayIfNeeded then
 * follow the flags down.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/values/Exception.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TouchRouter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {

// Solves x' = a*x + c*y + tx, y' = b*x + d*y + ty for x and y. With scale 2 and tx 10, det is 4,
// so a becomes 0.5 and tx becomes -2*10/4 = -5. A transform that flattens to a line or a point has
// no inverse, and the default transform stands in to avoid dividing by zero.
AffineTransform inverse(const AffineTransform& t) {
    const double det = t.a * t.d - t.b * t.c;
    if (det == 0) return {};
    return {t.d / det,
            -t.b / det,
            -t.c / det,
            t.a / det,
            (t.c * t.ty - t.d * t.tx) / det,
            (t.b * t.tx - t.a * t.ty) / det};
}

// From this view's coordinates to its superview's.
Point toSuperview(const View& v, Point p) {
    // The transform acts around the middle of the bounds, so the point is first taken relative to
    // that middle. With bounds origin (0, 100), size 200x300, center (100, 150) and no transform,
    // (10, 120) becomes (-90, -130) and then (10, 20).
    const Rect b = v.bounds();
    const Point local{p.x - b.origin.x - b.size.width / 2, p.y - b.origin.y - b.size.height / 2};
    const Point moved = v.transform().apply(local);
    return {moved.x + v.center().x, moved.y + v.center().y};
}

// Undoes toSuperview step by step in reverse order; the two must change together. The identity
// test spares the inversion for untransformed views.
[[gnu::hot]] Point fromSuperview(const View& v, Point p) {
    const Point offset{p.x - v.center().x, p.y - v.center().y};
    const Point local = v.transform().isIdentity() ? offset : inverse(v.transform()).apply(offset);
    const Rect b = v.bounds();
    return {local.x + b.origin.x + b.size.width / 2, local.y + b.origin.y + b.size.height / 2};
}

// Grows or shrinks the flexible parts of one axis by `delta`, in proportion to their sizes.
void distribute(double delta, double& lead, double& size, double trailing, bool flexLead, bool flexSize,
                bool flexTrail) {
    // Inflexible parts count as 0 here, so they take no share. With delta 20, lead 10, size 30,
    // trailing 60 and only lead and size flexible, parts is 40: lead grows by 5 and size by 15.
    // The trailing margin is not written back, as it is whatever the new lead and size leave over.
    const double parts = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trailing : 0);
    const int count = int(flexLead) + int(flexSize) + int(flexTrail);
    if (count == 0) return;
    // When every flexible part is 0 there is no proportion to follow, so the change is split
    // evenly.
    auto share = [&](double value) { return parts > 0 ? delta * value / parts : delta / count; };
    const double leadShare = flexLead ? share(lead) : 0;
    const double sizeShare = flexSize ? share(size) : 0;
    lead += leadShare;
    size += sizeShare;
}

// One flag for all views: any number of marks made before the pass starts lead to a single post.
std::atomic<bool> displayPassPending{false};

} // namespace

View::View(Rect frame) {
    center_ = frame.center();
    bounds_ = {Point{}, frame.size};
}

// Subviews may outlive this view through other references, and their raw pointer back would
// dangle. The comparison spares a subview that already points to another superview.
View::~View() {
    for (const auto& sub : subviews_) {
        if (sub->superview_ == this) sub->superview_ = nullptr;
    }
}

// Creates the values on first use, even if the caller only reads; the const overload allocates
// nothing.
Layer& View::layer() {
    if (!layer_) layer_ = std::make_unique<Layer>();
    return *layer_;
}

// Views without their own values share one default object. A reference taken from here does not
// follow a layer made later.
const Layer& View::layer() const {
    static const Layer defaults;
    return layer_ ? *layer_ : defaults;
}

void View::setClipsToBounds(bool clips) {
    // Not clipping is the default already, so turning it off on a view with no layer allocates
    // nothing.
    if (clips || layer_) layer().masksToBounds = clips;
}

// The bounds origin is left out, so scrolling the content does not move the frame. Bounds of
// 100x50 at scale 2 around center (100, 100) give the frame (0, 50, 200, 100).
Rect View::frame() const {
    const Rect local{-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height};
    return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& frame) {
    Size size = frame.size;
    if (!transform_.isIdentity()) {
        // The lengths of the transformed x and y axes are the scale factors: a frame 200 wide at
        // scale 2 needs bounds 100 wide. If either factor is 0 the size is stored undivided.
        const double sx = std::hypot(transform_.a, transform_.b);
        const double sy = std::hypot(transform_.c, transform_.d);
        if (sx > 0 && sy > 0) size = {size.width / sx, size.height / sy};
    }
    // The center goes first so that an override of setBounds already sees the new position.
    // Passing on the old bounds origin keeps the scroll position.
    center_ = frame.center();
    setBounds({bounds_.origin, size});
}

// Only a change of size resizes the subviews and asks for layout; a new origin alone does neither.
// The new bounds are stored first because resizeSubviews reads the new size from them and gets the
// old one as its argument.
[[gnu::hot]] void View::setBounds(const Rect& bounds) {
    const Size old = bounds_.size;
    bounds_ = bounds;
    if (!(old == bounds.size)) {
        if (autoresizesSubviews_) resizeSubviews(old);
        setNeedsLayout();
    }
}

void View::resizeSubviews(Size old) {
    const double dw = bounds_.size.width - old.width;
    const double dh = bounds_.size.height - old.height;
    for (const auto& sub : subviews_) {
        const unsigned m = sub->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        Rect f = sub->frame();
        // The trailing margin is measured against the old width, since the subview has not moved
        // yet. When the width goes from 100 to 120, a subview at x 10, 30 wide, has a right margin
        // of 60; with only its width flexible it becomes 50 wide.
        distribute(dw, f.origin.x, f.size.width, old.width - f.maxX(), m & AutoresizingFlexibleLeftMargin,
                   m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin);
        distribute(dh, f.origin.y, f.size.height, old.height - f.maxY(), m & AutoresizingFlexibleTopMargin,
                   m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin);
        // Setting the frame reaches the subview's own setBounds, so a change of size carries on
        // down the tree.
        sub->setFrame(f);
    }
}

[[gnu::hot]] std::shared_ptr<View> View::superview() const {
    if (!superview_) return nullptr;
    // The superview's own reference, taken without copying its weak one first: a finger's
    // moves climb from the view it landed on every event. A superview not yet owned, or in
    // its destructor, has none to give.
    try {
        return std::static_pointer_cast<View>(superview_->shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return nullptr;
    }
}

// Climbs to the root of this tree, then goes down into `other`. The result has a meaning only if
// both views share that root, which is not checked.
Point View::convertPointToView(Point point, const View* other) const {
    for (const View* v = this; v->superview_; v = v->superview_) point = toSuperview(*v, point);
    if (other) convertFromRoot(*other, point);
    return point;
}

Point View::convertPointFromView(Point point, const View* other) const {
    if (other) return other->convertPointToView(point, this);
    convertFromRoot(*this, point);
    return point;
}

// Two opposite corners are converted and put in order again, so a mirroring transform still gives
// a positive size: corners at x 50 and 20 become x 20, width 30. Two corners describe the result
// only under scale and translation, not rotation.
Rect View::convertRectToView(const Rect& rect, const View* other) const {
    const Point a = convertPointToView(rect.origin, other);
    const Point b = convertPointToView({rect.maxX(), rect.maxY()}, other);
    return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

Rect View::convertRectFromView(const Rect& rect, const View* other) const {
    const Point a = convertPointFromView(rect.origin, other);
    const Point b = convertPointFromView({rect.maxX(), rect.maxY()}, other);
    return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// Touches convert their location this way on every move: nothing is allocated and no
// reference is taken on the way.
[[gnu::hot]] const View& View::convertFromRoot(const View& view, Point& point) {
    // The recursion climbs first and converts while returning, so in a tree root, a, b the point
    // passes through a before b. The root's own center and transform are never applied, because
    // the point is already in its coordinates.
    if (!view.superview_) return view;
    const View& root = convertFromRoot(*view.superview_, point);
    point = fromSuperview(view, point);
    return root;
}

[[gnu::hot]] std::optional<Point> View::convertPointFromWindow(Point point, const Window& window) const {
    // The point is converted before the root is known, but it is a local copy, so a mismatch
    // simply discards it.
    if (&convertFromRoot(*this, point) != &window) return std::nullopt;
    return point;
}

std::shared_ptr<Window> View::window() const {
    const View* v = this;
    while (auto parent = v->superview()) v = parent.get();
    // A detached tree also has a root, just not a Window, and then the answer is null. Called on a
    // window without a superview, this returns that window.
    if (auto* w = dynamic_cast<const Window*>(v)) {
        return std::const_pointer_cast<Window>(w->sharedAs<Window>());
    }
    return nullptr;
}

void View::addSubview(const std::shared_ptr<View>& view) { attachSubview(view, subviews_.size()); }

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index) { attachSubview(view, index); }

void View::insertSubviewAboveSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // With an unknown sibling the view goes on top.
    if (it == subviews_.end()) return addSubview(view);
    std::size_t index = std::size_t(it - subviews_.begin()) + 1;
    // attachSubview takes the view out before inserting it, which shifts later positions down by
    // one. In [A, B, C], moving A above B starts with index 2, lowered to 1, and gives [B, A, C].
    if (view->superview().get() == this) {
        auto mine = std::find(subviews_.begin(), subviews_.end(), view);
        if (std::size_t(mine - subviews_.begin()) < index) --index;
    }
    attachSubview(view, index);
}

void View::insertSubviewBelowSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // With an unknown sibling the view goes to the back.
    if (it == subviews_.end()) return insertSubviewAtIndex(view, 0);
    std::size_t index = std::size_t(it - subviews_.begin());
    // Same shift as in insertSubviewAboveSubview: in [A, B, C], moving A below C turns index 2
    // into 1 and gives [B, A, C].
    if (view->superview().get() == this) {
        auto mine = std::find(subviews_.begin(), subviews_.end(), view);
        if (std::size_t(mine - subviews_.begin()) < index) --index;
    }
    attachSubview(view, index);
}

void View::attachSubview(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view) return;
    // Checked before anything changes. A loop would make views own each other and would leave the
    // walks up the tree without an end.
    if (view.get() == this || isDescendantOfView(view.get())) {
        throw Exception("NSInvalidArgumentException", "a view cannot be added inside itself");
    }
    auto self = sharedAs<View>();
    // A view that is already a child is only reordered: no hooks run and no layout is requested.
    if (view->superview() == self) {
        subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
        // The size is read after the erase. addSubview on one of three subviews passes 3, which is
        // cut to 2, the new top position.
        subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
        return;
    }
    // Both windows are read before the move, because afterwards the view's old window can no
    // longer be found from it. Equal windows mean that a move within one window calls no window
    // hooks.
    const auto oldWindow = view->window();
    const auto newWindow = window();
    const bool windowChanges = oldWindow != newWindow;
    view->willMoveToSuperview(self);
    if (windowChanges) view->notifyWindowChange(newWindow, false);
    if (auto old = view->superview()) {
        // The callbacks above may have taken it out already.
        auto it = std::find(old->subviews_.begin(), old->subviews_.end(), view);
        if (it != old->subviews_.end()) old->subviews_.erase(it);
    }
    // The index is limited again here since the hooks may have changed the list.
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    view->superview_ = this;
    view->didMoveToSuperview();
    if (windowChanges) view->notifyWindowChange(newWindow, true);
    // Marks made while the view was detached flagged only its old superviews. Marking it again
    // flags the new ones, without which the layout pass would not come down to it.
    view->setNeedsLayout();
    // Drawing marks are carried over to the new superviews too, but only if something in the
    // subtree waits to be drawn.
    if (view->isInDisplayPath()) {
        view->markSuperviewsForDisplay();
        scheduleDisplayPass();
    }
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last reference, and the hooks after the erase still need this
    // object.
    auto keep = sharedAs<View>();
    const auto oldWindow = window();
    // Focus inside the subtree is given up while the view is still in place, so the responder
    // chain above it is intact.
    if (auto first = std::dynamic_pointer_cast<View>(Application::shared().firstResponder())) {
        if (first.get() == this || first->isDescendantOfView(this)) first->resignFirstResponder();
    }
    // Ending editing runs delegates, which may have removed or moved this view already.
    if (superview_ != parent.get()) return;
    willMoveToSuperview(nullptr);
    if (oldWindow) notifyWindowChange(nullptr, false);
    // The hooks may have moved the view too; going on would detach it from its new superview.
    if (superview_ != parent.get()) return;
    auto& siblings = parent->subviews_;
    if (auto it = std::find(siblings.begin(), siblings.end(), keep); it != siblings.end()) siblings.erase(it);
    // Cleared before the last hooks, so they already see the view as detached.
    superview_ = nullptr;
    didMoveToSuperview();
    if (oldWindow) notifyWindowChange(nullptr, true);
}

void View::notifyWindowChange(const std::shared_ptr<Window>& newWindow, bool after) {
    if (after) {
        didMoveToWindow();
    } else {
        willMoveToWindow(newWindow);
    }
    // A copy, because a hook may add or remove subviews during the walk. A view is told before its
    // subviews, both before and after the change.
    const auto children = subviews_;
    for (const auto& sub : children) sub->notifyWindowChange(newWindow, after);
}

// The end of the list is the front, the first place hitTest looks. No hooks run, and a view that
// is not a subview is ignored.
void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.push_back(view);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), view);
}

// The walk starts at the view itself, so a view counts as its own descendant; attachSubview and
// removeFromSuperview rely on this.
bool View::isDescendantOfView(const View* view) const {
    for (const View* v = this; v; v = v->superview().get()) {
        if (v == view) return true;
    }
    return false;
}

// Views start with tag 0, so searching for 0 usually returns this view itself.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (tag_ == tag) return sharedAs<View>();
    for (const auto& sub : subviews_) {
        if (auto found = sub->viewWithTag(tag)) return found;
    }
    return nullptr;
}

void View::willMoveToSuperview(const std::shared_ptr<View>&) {}
void View::didMoveToSuperview() {}
void View::willMoveToWindow(const std::shared_ptr<Window>&) {}
void View::didMoveToWindow() {}

void View::scheduleDisplayPass() {
    // Views may be built and filled on a background thread before they are shown (icons
    // decoded off the main thread): the flag and the post are safe from any thread.
    if (displayPassPending.exchange(true)) return;
    RunLoop::main().post([] {
        // Lowered before the pass runs, so a mark made during it posts another pass instead of
        // being lost.
        displayPassPending = false;
        Application::shared().updateDisplay();
    });
}

void View::markSuperviewsForLayout() {
    // Stopping at the first flagged superview is right only while a flagged view has all its
    // superviews flagged. Code that clears a flag or changes parents must keep that true.
    for (View* v = superview_; v && !v->subviewNeedsLayout_; v = v->superview_) v->subviewNeedsLayout_ = true;
}

void View::markSuperviewsForDisplay() {
    for (View* v = superview_; v && !v->subviewNeedsDisplay_; v = v->superview_) v->subviewNeedsDisplay_ = true;
}

void View::setNeedsLayout() {
    needsLayout_ = true;
    markSuperviewsForLayout();
    scheduleDisplayPass();
}

void View::layoutIfNeeded() {
    // layoutSubviews may remove this view from its tree, and members are still read afterwards.
    auto keep = sharedAs<View>();
    if (needsLayout_) {
        // Cleared before the call, so a view that marks itself again inside layoutSubviews stays
        // marked for the next pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    if (!subviewNeedsLayout_) return;
    // The flag stays up while the subviews are visited: a view below marked meanwhile flags
    // the way up to here only. Each is looked at as the pass reaches it, for a layout before
    // may have marked it.
    const auto children = subviews_;
    for (const auto& sub : children) {
        if (sub->isInLayoutPath()) sub->layoutIfNeeded();
    }
    // Computed anew instead of just cleared: laying out a later subview may have marked one
    // already visited, and its path must stay flagged.
    subviewNeedsLayout_ = std::any_of(subviews_.begin(), subviews_.end(),
                                      [](const auto& sub) { return sub->isInLayoutPath(); });
}

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    markSuperviewsForDisplay();
    scheduleDisplayPass();
}

void View::drawRect(const Rect&) {}

// Works as layoutIfNeeded does: the mark is dropped before drawing, the list is copied, and the
// flag is worked out again at the end.
void View::displayIfNeeded() {
    auto keep = sharedAs<View>();
    if (needsDisplay_) {
        needsDisplay_ = false;
        drawRect(bounds_);
    }
    if (!subviewNeedsDisplay_) return;
    const auto children = subviews_;
    for (const auto& sub : children) {
        if (sub->isInDisplayPath()) sub->displayIfNeeded();
    }
    subviewNeedsDisplay_ = std::any_of(subviews_.begin(), subviews_.end(),
                                       [](const auto& sub) { return sub->isInDisplayPath(); });
}

Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
    const Rect f = frame();
    // Keeps the top left corner, not the center. A frame at x 10 shrinking from 100 to 60 wide
    // moves the center from x 60 to 40.
    setFrame({f.origin, sizeThatFits(bounds_.size)});
}

std::shared_ptr<View> View::hitTest(Point point, const Event* event) {
    // A point outside ends the search here, so the parts of subviews that stick out of this view
    // get no touches.
    if (hidden_ || !userInteractionEnabled_ || alpha_ <= 0.01 || !pointInside(point, event)) return nullptr;
    const auto children = subviews_;
    // Goes from the end of the list, the front, so of two overlapping subviews the upper one wins.
    // Each is asked in its own coordinates.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (auto hit = (*it)->hitTest(fromSuperview(**it, point), event)) return hit;
    }
    return sharedAs<View>();
}

// A newline becomes a backslash and an n, which keeps the text on one dump line; other control
// characters pass unchanged.
std::string View::quotedForInspection(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The test area moves with the scroll position: with origin y 100 and height 50, y 120 is inside
// and y 20 is not.
bool View::pointInside(Point point, const Event*) const { return Rect{Point{}, bounds_.size}.offsetBy(bounds_.origin.x, bounds_.origin.y).contains(point); }

[[gnu::hot]] std::shared_ptr<Responder> View::nextResponder() const {
    // Puts the controller between its root view and that view's superview in the responder chain.
    if (auto controller = viewController_.lock()) return controller;
    return superview();
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    // Adding a recognizer twice to the same view has no effect, so the list holds it once.
    if (!recognizer || recognizer->view().get() == this) return;
    // A recognizer belongs to one view at a time; taking it from the old one also ends its gesture
    // there.
    if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
    gestureRecognizers_.push_back(recognizer);
    recognizer->view_ = sharedAs<View>();
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
    if (it == gestureRecognizers_.end()) return;
    // The gesture is ended while the recognizer still knows its view; only then is the link cut.
    Application::shared().touchRouter().abandon(*recognizer);
    recognizer->view_.reset();
    gestureRecognizers_.erase(std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer));
}

} // namespace pf
