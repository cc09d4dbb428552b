/*
 * Shows one dock icon in either of two forms: the full picture with its reflection while
 * magnified, or a copy rendered once at the shelf's rest size. setDrawSizeSmall renders that copy
 * and leaves both forms hidden; the setIsScaling call that follows picks one by comparing the
 * current width with the rest width. A layout must therefore set the frame first, then the rest
 * size, then the scaling. The first draw and short touches are reported to the weakly held dock.
 */
#include "Classes/modules/AppIconView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"

namespace trevlin {

namespace {

constexpr double kRunningMarkAlpha = 0.9;
constexpr double kRunningMarkOffset = 10;
constexpr double kTouchHeightShare = 0.6;
constexpr double kClickAlpha = 0.4;
constexpr pf::TimeInterval kClickFade = 0.65;
// The reflection's opacity at its top; it fades to nothing at the bottom.
constexpr double kReflectionTopAlpha = 0.5;

// The picture with a mirrored, fading copy of itself below it.
pf::ImagePtr withReflection(const pf::Image& image) {
    const int w = image.pixelWidth();
    const int h = image.pixelHeight();
    // The overlap is given in points: 5 at scale 2 makes 10 pixel rows. It is held to the
    // picture's height so that the first reflected row cannot be negative.
    const int overlap = std::min(h, int(std::lround(AppIconView::kReflectionOverlap * image.scale())));
    const int height = 2 * h;
    std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(height) * 4, 0);
    const auto& source = image.rgba();
    std::copy(source.begin(), source.end(), rgba.begin());
    const int first = h - overlap;
    for (int y = first; y < height; ++y) {
        // With h = 100 and an overlap of 10, row 90 takes the picture's last row, 99, and row 189
        // takes row 0. Row 190 would need row -1, so the loop stops and the last 10 rows stay
        // transparent.
        const int mirrored = h - 1 - (y - first);
        if (mirrored < 0) break;
        // In the same example the fade runs over 110 rows: 0.5 at row 90, 0.25 at row 145.
        const double fade = kReflectionTopAlpha * (1.0 - double(y - first) / double(height - first));
        for (int x = 0; x < w; ++x) {
            const auto* from = &source[(std::size_t(mirrored) * w + x) * 4];
            auto* to = &rgba[(std::size_t(y) * w + x) * 4];
            // Where the picture itself is, the reflection lies beneath it.
            if (y < h && to[3] == 255) continue;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = std::uint8_t(std::lround(from[3] * fade));
        }
    }
    return pf::Image::create(w, height, image.scale(), std::move(rgba));
}

// `image` drawn at `size` points at `scale` pixels a point.
pf::ImagePtr rendered(const pf::Image& image, pf::Size size, double scale) {
    const double pixels = std::max(scale, 1.0);
    const auto drawn = image.scaledTo({std::round(size.width * pixels), std::round(size.height * pixels)});
    if (!drawn || pixels <= 1) return drawn;
    // The same pixels are wrapped again with their scale: 40 points at scale 2 are 80 pixels,
    // passed on with scale 2.
    return pf::Image::create(drawn->pixelWidth(), drawn->pixelHeight(), pixels, drawn->rgba());
}

} // namespace

AppIconView::AppIconView(pf::Rect frame) : pf::View(frame) {
    setBackgroundColor(pf::Color::clear());
    setOpaque(false);
    setContentMode(pf::ContentMode::ScaleAspectFill);
}

void AppIconView::setIconName(std::string name) {
    iconName_ = std::move(name);
    setAccessibilityLabel(iconName_);
}

void AppIconView::setImage(pf::ImagePtr image) { image_ = std::move(image); }

pf::ImagePtr AppIconView::mainImage() const { return image_ ? withReflection(*image_) : nullptr; }

pf::ImagePtr AppIconView::getImageOfSize(pf::Size size) const {
    if (!image_ || size.width <= 0 || size.height <= 0) return nullptr;
    return rendered(*image_, size, pf::Screen::main().scale());
}

void AppIconView::setDrawSizeSmall(pf::Rect size) {
    // Just the size counts, not the origin. The dock calls this for its icons on each layout, and
    // this test spares them a new rendering while the rest size stands.
    if (size.size.width == iconSizeSmall_.size.width && size.size.height == iconSizeSmall_.size.height) return;
    iconSizeSmall_ = size;
    redrawBaseImages();
}

void AppIconView::redrawBaseImages() {
    if (!mainImageView2_) {
        mainImageView2_ = std::make_shared<pf::ImageView>(pf::Rect{});
        mainImageView2_->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
        mainImageView2_->setUserInteractionEnabled(false);
        addSubview(mainImageView2_);
    }
    mainImageView2_->setFrame(bounds());
    const auto picture = mainImage();
    mainImageView2_->setImage(picture ? rendered(*picture, iconSizeSmall_.size, pf::Screen::main().scale()) : nullptr);
    // Both forms stay hidden until setIsScaling chooses between them.
    mainImageView2_->setHidden(true);
    if (mainImageView_) mainImageView_->setHidden(true);
    if (isRunningImageView_) bringSubviewToFront(isRunningImageView_);
}

void AppIconView::showFullImage() {
    if (!mainImageView_) {
        mainImageView_ = std::make_shared<pf::ImageView>(mainImage());
        mainImageView_->setFrame(bounds());
        mainImageView_->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
        mainImageView_->setUserInteractionEnabled(false);
        // Index 0 puts it beneath the rest-size copy and the running mark.
        insertSubviewAtIndex(mainImageView_, 0);
    }
    mainImageView_->setHidden(false);
}

void AppIconView::releaseFullImage() {
    if (!mainImageView_) return;
    // Dropping the view also lets go of its double-height picture, which an icon at rest does not
    // need.
    mainImageView_->removeFromSuperview();
    mainImageView_.reset();
}

void AppIconView::setIsScaling(bool scaling) {
    // The flag is just stored for isScaling(); the widths below decide which form shows.
    currentlyScaling_ = scaling;
    if (!mainImageView2_) return;
    if (bounds().width() == iconSizeSmall_.size.width) {
        // While the icon is marked as animating, a call at rest width swaps nothing. The dock
        // clears the mark when its animation ends and then calls again, and the swap happens
        // there.
        if (isAnimating_) return;
        mainImageView2_->setHidden(false);
        releaseFullImage();
    } else {
        showFullImage();
        mainImageView2_->setHidden(true);
    }
}

void AppIconView::setIsRunning(bool running) {
    isRunning_ = running;
    // An application that has not run gets no mark view; one that has stopped keeps its view,
    // hidden.
    if (!running && !isRunningImageView_) return;
    if (!isRunningImageView_) {
        isRunningImageView_ = std::make_shared<pf::ImageView>(pf::Image::named(kRunningImage, pf::Screen::main().scale()));
        isRunningImageView_->setAlpha(kRunningMarkAlpha);
        isRunningImageView_->setUserInteractionEnabled(false);
        isRunningImageView_->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin);
        addSubview(isRunningImageView_);
    }
    auto frame = isRunningImageView_->frame();
    // The icon is twice as high as its picture, so half the height is the picture's lower edge and
    // the mark sits 10 points below it.
    frame.origin = {(bounds().width() - frame.width()) / 2, bounds().height() / 2 + kRunningMarkOffset};
    isRunningImageView_->setFrame(frame);
    isRunningImageView_->setHidden(!running);
    bringSubviewToFront(isRunningImageView_);
}

pf::Rect AppIconView::getTouchRect() const {
    auto rect = frame();
    // In the dock's coordinates, like the frame: an icon 80 points high can be touched in its
    // upper 48.
    rect.size.height *= kTouchHeightShare;
    return rect;
}

void AppIconView::drawRect(const pf::Rect&) {
    if (hasDrawn_) return;
    // Set before the dock is told, because the dock's layout passes over icons that have not drawn
    // yet.
    hasDrawn_ = true;
    if (const auto dock = delegate_.lock()) dock->attemptRedraw();
}

void AppIconView::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    touchDownDate_ = event.timestamp();
    pf::View::touchesBegan(touches, event);
}

void AppIconView::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    // Keeps the icon alive through the tap, whose handling may take it out of the dock.
    const auto keep = sharedAs<AppIconView>();
    // The touches' own times: a release handled late is still a tap.
    if (touchDownDate_ >= 0 && event.timestamp() - touchDownDate_ < kTapTime) {
        setAlpha(kClickAlpha);
        pf::View::animate(kClickFade, [this] { setAlpha(1.0); });
        if (const auto dock = delegate_.lock()) dock->clickIconView(keep);
    }
    // A negative time means no touch is down, so a second end without a new beginning is no tap.
    touchDownDate_ = -1;
    pf::View::touchesEnded(touches, event);
}

std::string AppIconView::inspectionFlags() const {
    std::string flags = isRunning_ ? "running" : "";
    if (isForeground_) flags += flags.empty() ? "foreground" : " foreground";
    return flags;
}

} // namespace trevlin
