// The trackpad's subviews and their places for each orientation and keyboard surface.
#include "Classes/shell/SelectableImageView.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/image/Image.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kArrowMargin = 15;
constexpr double kHorizontalScrollPadWidth = 33;
constexpr double kHorizontalScrollPadInset = 38;  // from the right edge to the pad's left edge
constexpr double kHorizontalScrollPadAlpha = 0.1;
constexpr double kHorizontalScrollPadRadius = 10;
constexpr double kScrollPadArrowGap = 5;
constexpr double kHorizontalButtonInset = 2;
constexpr double kVerticalButtonInset = 12;

// Looks the picture up at the main screen's scale, so callers pass only a file name.
pf::ImagePtr image(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

// Release areas of the three layouts, as fixed as the pictures they were measured on.
struct ReleaseAreas {
    pf::Rect left;
    pf::Rect right;
    pf::Rect scroll;
};
// Entries read x, y, width, height. The two buttons meet at x 240; the scroll area runs down the
// right side from x 435 to 480 and stops at y 287, where the buttons begin.
constexpr ReleaseAreas kHorizontalAreas{{0, 287, 240, 72}, {240, 287, 240, 72}, {435, 0, 45, 287}};
// The scroll area fills the gap between the buttons: the left one ends at x 120, the right one
// starts at 200, and the scroll area spans 120 + 80 = 200. The next layout does the same with 115
// and 205.
constexpr ReleaseAreas kVerticalKeyboardAreas{{0, 194, 120, 44}, {200, 194, 120, 44}, {120, 168, 80, 90}};
constexpr ReleaseAreas kVerticalAreas{{0, 435, 115, 45}, {205, 435, 115, 45}, {115, 380, 90, 100}};

// Matches exact widths only and returns null for any other, so the caller must test the result
// before loading an image.
const char* horizontalBackground(double width) {
    if (width == 480) return "TrackpadBackgroundFullHorizontal_3.5.png";
    if (width == 568) return "TrackpadBackgroundFullHorizontal_4.png";
    if (width == 667) return "TrackpadBackgroundFullHorizontal_4.7.png";
    if (width == 736) return "TrackpadBackgroundFullHorizontal_5.5.png";
    return nullptr;
}

// Unlike the horizontal lookup this never returns null: a height other than 480, 568 or 667 falls
// through to the 5.5 pictures. The half variant is used while the keyboard area is open.
const char* verticalBackground(double height, bool half) {
    if (height == 480) return half ? "TrackpadBackgroundHalfVertical_3.5.png" : "TrackpadBackgroundFullVertical_3.5.png";
    if (height == 568) return half ? "TrackpadBackgroundHalfVertical_4.png" : "TrackpadBackgroundFullVertical_4.png";
    if (height == 667) return half ? "TrackpadBackgroundHalfVertical_4.7.png" : "TrackpadBackgroundFullVertical_4.7.png";
    return half ? "TrackpadBackgroundHalfVertical_5.5.png" : "TrackpadBackgroundFullVertical_5.5.png";
}

std::shared_ptr<pf::ImageView> namedImageView(const char* name) {
    auto view = std::make_shared<pf::ImageView>();
    view->setImage(image(name));
    // The size set here matters later: the layout code reads the toolbar's and arrows' widths and
    // heights back from their frames and changes only their origins.
    view->sizeToFit();
    return view;
}

} // namespace

void TrackpadView::initView() {
    trackpadImageView_ = std::make_shared<pf::ImageView>(bounds());
    addSubview(trackpadImageView_);
    contentView_ = std::make_shared<pf::View>(bounds());
    // Clear and not opaque, so the background picture added beneath it shows through.
    contentView_->setBackgroundColor(pf::Color::clear());
    contentView_->setOpaque(false);
    addSubview(contentView_);
    leftMouseButton_ = SelectableImageView::create();
    // The buttons take the left and right halves of the screen, so aligning one picture right and
    // the other left makes the two meet at the centre line.
    leftMouseButton_->setImageContentMode(pf::ContentMode::Right);
    rightMouseButton_ = SelectableImageView::create();
    rightMouseButton_->setImageContentMode(pf::ContentMode::Left);
    scrollPad_ = SelectableImageView::create();
    horizontalToolbarTop_ = namedImageView("TrackpadToolbarHorizontalTop.png");
    scrollArrowUp_ = namedImageView("TackpadScrollArrowUp.png");
    scrollArrowDown_ = namedImageView("TackpadScrollArrowDown.png");
    scrollArrowUp_->setHidden(true);
    scrollArrowDown_->setHidden(true);
    // The element type is spelled out because the list mixes image views and selectable image
    // views, which would not deduce to one type.
    for (const auto& view : std::initializer_list<std::shared_ptr<pf::View>>{
             scrollPad_, leftMouseButton_, rightMouseButton_, horizontalToolbarTop_, scrollArrowUp_, scrollArrowDown_}) {
        addSubview(view);
    }
    touchDownRadius_ = -1.0;
    // Must come last: the layout dereferences all the subviews created above.
    updateView();
}

// Runs at the start of each updateView, so a changed setting takes effect at the next layout. The
// flags are loaded before configureGestures is called.
void TrackpadView::updatePrefsForView() {
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    dragLockOn_ = defaults.boolForKey(ShellSettings::kDragLockOn);
    tapClickOn_ = defaults.boolForKey(ShellSettings::kTapClickOn);
    pinchToZoomOn_ = defaults.boolForKey(ShellSettings::kPinchToZoomOn);
    scrollDirectionNatural_ = defaults.boolForKey(ShellSettings::kScrollDirectionNatural);
    threeFingerSwipe_ = defaults.boolForKey(ShellSettings::kThreeFingerSwipe);
    configureGestures();
}

void TrackpadView::setBottomViewHeight(double height) {
    bottomViewHeight_ = height;
    updateView();
}

// Derived from the height, so there is no separate flag to keep in step; a height of 0 means the
// keyboard area is closed.
bool TrackpadView::isKeyboardControllerVisible() const { return bottomViewHeight_ != 0; }

void TrackpadView::setViewHorizontal(bool horizontal) {
    horizontal_ = horizontal;
    updateView();
}

// The horizontal layout counts as touchpad mode whatever accelMode_ says; accelMode_ decides only
// in the vertical one.
[[gnu::hot]] bool TrackpadView::isTouchpadMode() const { return !accelMode_ || horizontal_; }

void TrackpadView::addToMainView(const std::shared_ptr<pf::View>& view) {
    // The new view lands on top of everything, so the controls are raised again afterwards. The
    // background picture and contentView_ are not raised and stay beneath it.
    addSubview(view);
    for (const auto& front : std::initializer_list<std::shared_ptr<pf::View>>{
             scrollPad_, leftMouseButton_, rightMouseButton_, horizontalToolbarTop_, scrollArrowUp_, scrollArrowDown_}) {
        bringSubviewToFront(front);
    }
}

// Top edge of whatever closes off the touch surface at the bottom: the toolbar when it is shown,
// otherwise the mouse buttons. The result is current only after the layout has placed both.
double TrackpadView::getButtonY() const {
    return horizontalToolbarTop_->isHidden() ? leftMouseButton_->frame().minY() : horizontalToolbarTop_->frame().minY();
}

void TrackpadView::updateView() {
    updatePrefsForView();
    const pf::Size screen = pf::Screen::main().bounds().size;
    setFrame({0, 0, screen.width, screen.height});
    // Undo the hiding a previous layout may have done. Without this the buttons would stay hidden
    // after the keyboard area closes, since layoutHorizontal only ever hides them.
    scrollPad_->setHidden(false);
    leftMouseButton_->setHidden(false);
    rightMouseButton_->setHidden(false);
    if (horizontal_) {
        layoutHorizontal(screen.width, screen.height);
    } else {
        layoutVertical(screen.width, screen.height);
    }
    trackpadImageView_->setFrame(frame());
    trackpadImageView_->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    trackpadImageView_->setContentMode(pf::ContentMode::ScaleAspectFill);
    layoutButtonsAndArrows(screen.width, screen.height);
    // Has to follow the button layout, because getButtonY reads the frames set there.
    triggerRect_ = {0, 0, screen.width, getButtonY()};
    bringSubviewToFront(horizontalToolbarTop_);
}

void TrackpadView::layoutHorizontal(double width, double height) {
    scrollArrowUp_->setHidden(false);
    scrollArrowDown_->setHidden(false);
    const char* background = horizontalBackground(width);
    // An unlisted width clears the picture instead of leaving the one from the other orientation.
    trackpadImageView_->setImage(background ? image(background) : nullptr);
    leftMouseButton_->setImage(image("TrackpadMouseButtonHorizontalLeft.png"));
    rightMouseButton_->setImage(image("TrackpadMouseButtonHorizontalRight.png"));
    if (isKeyboardControllerVisible()) {
        const pf::Rect toolbar = horizontalToolbarTop_->frame();
        // Rests the toolbar on the keyboard area. With a height of 320, a keyboard area of 160 and
        // a toolbar 40 high, its top is at 120.
        horizontalToolbarTop_->setFrame(
            {toolbar.origin.x, height - bottomViewHeight_ - toolbar.height(), toolbar.width(), toolbar.height()});
        leftMouseButton_->setHidden(true);
        rightMouseButton_->setHidden(true);
    }
    // The toolbar stands in for the buttons, so exactly one of the two is shown. This relies on
    // the hiding just above and on updateView having shown the buttons first.
    horizontalToolbarTop_->setHidden(!leftMouseButton_->isHidden());
    leftMouseButton_->setHitAreaInsets({kHorizontalButtonInset, 0, 0, 0});
    rightMouseButton_->setHitAreaInsets({kHorizontalButtonInset, 0, 0, 0});
    leftButtonRect_ = kHorizontalAreas.left;
    rightButtonRect_ = kHorizontalAreas.right;
    scrollRect_ = kHorizontalAreas.scroll;
}

void TrackpadView::layoutVertical(double, double height) {
    // Hiding the toolbar also makes getButtonY use the mouse buttons' top edge.
    horizontalToolbarTop_->setHidden(true);
    scrollArrowUp_->setHidden(true);
    scrollArrowDown_->setHidden(true);
    trackpadImageView_->setImage(image(verticalBackground(height, isKeyboardControllerVisible())));
    leftMouseButton_->setImage(image("TrackpadMouseButtonVerticalLeft.png"));
    rightMouseButton_->setImage(image("TrackpadMouseButtonVerticalRight.png"));
    leftMouseButton_->setHitAreaInsets({kVerticalButtonInset, 0, 0, 0});
    rightMouseButton_->setHitAreaInsets({kVerticalButtonInset, 0, 0, 0});
    const ReleaseAreas& areas = isKeyboardControllerVisible() ? kVerticalKeyboardAreas : kVerticalAreas;
    leftButtonRect_ = areas.left;
    rightButtonRect_ = areas.right;
    scrollRect_ = areas.scroll;
}

// Places the controls from the bottom up, so the order matters: the buttons fix buttonTop, the
// lower arrow hangs from that, and the horizontal scroll pad is stretched around both arrows.
void TrackpadView::layoutButtonsAndArrows(double width, double height) {
    const double buttonHeight = leftMouseButton_->frame().height();
    const double buttonBottom = height - bottomViewHeight_;
    const double buttonTop = buttonBottom - buttonHeight;
    leftMouseButton_->setFrame({0, buttonTop, width / 2, buttonHeight});
    rightMouseButton_->setFrame({width / 2, buttonTop, width / 2, buttonHeight});

    const pf::Rect up = scrollArrowUp_->frame();
    const pf::Rect down = scrollArrowDown_->frame();
    const double arrowX = width - kArrowMargin - up.width();
    scrollArrowUp_->setFrame({arrowX, kArrowMargin, up.width(), up.height()});
    scrollArrowDown_->setFrame({arrowX, buttonTop - kArrowMargin - down.height(), down.width(), down.height()});
    // Too little room between the top and the buttons. With a lower arrow 20 high, this happens
    // once buttonTop drops below 15 + 20 + 15 = 50. The frames stay set, as the pad below is still
    // measured from them.
    if (scrollArrowDown_->frame().minY() < scrollArrowUp_->frame().minY()) {
        scrollArrowUp_->setHidden(true);
        scrollArrowDown_->setHidden(true);
    }

    if (horizontal_) {
        scrollPad_->setImage(nullptr);
        scrollPad_->setSelectedImage(image("TrackpadScrollPadSelectedHorizontalHighlight.png"));
        scrollPad_->setAlpha(kHorizontalScrollPadAlpha);
        // The pad reaches 5 points past each arrow. With buttonTop at 260 it runs from 15 - 5 = 10
        // to 245 + 5 = 250, so it is 240 high.
        const double top = scrollArrowUp_->frame().minY() - kScrollPadArrowGap;
        const double bottom = scrollArrowDown_->frame().maxY() + kScrollPadArrowGap;
        // An inset of 38 and a width of 33 leave 5 points free at the right edge.
        scrollPad_->setFrame({width - kHorizontalScrollPadInset, top, kHorizontalScrollPadWidth, bottom - top});
        scrollPad_->layer().cornerRadius = kHorizontalScrollPadRadius;
    } else {
        scrollPad_->setImage(image("TrackpadMouseScrollpad.png"));
        // The same view serves both orientations, so the faint alpha and round corners of the
        // horizontal pad have to be undone.
        scrollPad_->setAlpha(1);
        scrollPad_->layer().cornerRadius = 0;
        const pf::Size pad = scrollPad_->frame().size;
        // Centred, with its bottom level with the buttons' bottom edge: a pad 90 wide on a width
        // of 320 starts at x 115.
        scrollPad_->setFrame({(width - pad.width) / 2, buttonBottom - pad.height, pad.width, pad.height});
    }
}

} // namespace trevlin
