/*
 * Fills a table with one row per slide and, in another section, a row that stops the presentation.
 * Slide rows take their pictures from a small store of thumbnails, which is checked against the
 * slide's file and refilled from it; a slide without a file is requested from the handler.
 * gotImageUpdate rebuilds the rows when pictures arrive. Rows make their own requests until the
 * first drag, after which the end of a scroll does it for the visible ones. A choice goes to the
 * handler or the delegate, and the delegate is then asked to close the picker.
 */
#include "Classes/modules/SlidePickerPopupViewController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PresentationDelegate.h"
#include "Classes/modules/SlidePickerTableViewCell.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr int kSlideSection = 0;

pf::ImagePtr named(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

// A file put in place by a rename has another inode, and one rewritten another change time.
std::optional<std::array<std::int64_t, 7>> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::array<std::int64_t, 7>{std::int64_t(st.st_dev),          std::int64_t(st.st_ino),
                                       std::int64_t(st.st_size),         std::int64_t(st.st_mtim.tv_sec),
                                       std::int64_t(st.st_mtim.tv_nsec), std::int64_t(st.st_ctim.tv_sec),
                                       std::int64_t(st.st_ctim.tv_nsec)};
}

} // namespace

int SlidePickerPopupViewController::maxSlidePixelSide() { return 2 * pf::Screen::main().longestPixelSide(); }

pf::ImagePtr SlidePickerPopupViewController::thumbnail(const pf::Data& bytes) {
    const auto picture = pf::Image::fromData(bytes, 1.0, maxSlidePixelSide());
    if (!picture) return nullptr;
    const auto size = thumbnailSize(picture->size());
    // The size is in points; multiplied by the screen scale and rounded up it gives pixels, so 80
    // points at scale 2 make 160.
    const double largestSide = std::max(size.width, size.height) * pf::Screen::main().scale();
    return pf::Image::fittedWithin(picture, static_cast<int>(std::ceil(largestSide)));
}

// Fits the width first, then the height if that came out too tall. With limits of 80 by 60, a 400
// by 400 picture would get height 80, over 60, and so become 60 by 60. A picture without width or
// height yields an empty size, which avoids dividing by zero.
pf::Size SlidePickerPopupViewController::thumbnailSize(pf::Size picture) {
    if (picture.width <= 0 || picture.height <= 0) return {0, 0};
    const double height = picture.height * kThumbnailWidth / picture.width;
    if (height <= kThumbnailMaxHeight) return {kThumbnailWidth, height};
    return {picture.width * kThumbnailMaxHeight / picture.height, kThumbnailMaxHeight};
}

void SlidePickerPopupViewController::loadView() {
    const auto bubble = named(kBubbleImage);
    const pf::Size size = bubble ? bubble->size() : kDefaultSize;
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, size.width, size.height});
    root->setOpaque(false);
    root->setBackgroundColor(pf::Color::clear());
    auto background = std::make_shared<pf::ImageView>(bubble);
    background->setFrame(root->bounds());
    root->addSubview(background);
    setView(root);
    tableView_ = std::make_shared<pf::TableView>(pf::Rect{6, 5, size.width - 14, size.height - 36});
    tableView_->setBackgroundColor(pf::Color::clear());
    tableView_->setRowHeight(kRowHeight);
    tableView_->setDataSource(sharedAs<SlidePickerPopupViewController>());
    tableView_->setTableDelegate(sharedAs<SlidePickerPopupViewController>());
    root->addSubview(tableView_);
}

void SlidePickerPopupViewController::viewDidAppear(bool animated) {
    pf::ViewController::viewDidAppear(animated);
    if (slideCount() > 0) scrollToSelectedSlide();
}

int SlidePickerPopupViewController::slideCount() const {
    const auto handler = handler_.lock();
    // The count is the server's word: no more rows than the remote pages.
    return handler ? std::clamp(handler->getSlideCount(), 0, PresentationDelegate::kMaxSlideCount) : 0;
}

int SlidePickerPopupViewController::tableViewNumberOfRowsInSection(pf::TableView&, int section) {
    return section == kSlideSection ? slideCount() : 1;
}

std::shared_ptr<pf::TableViewCell> SlidePickerPopupViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                                  pf::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<SlidePickerTableViewCell>(
        table.dequeueReusableCellWithIdentifier(SlidePickerTableViewCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<SlidePickerTableViewCell>();
    // A reused cell still carries its former row, so both kinds of row set title, image, content
    // mode and details.
    if (path.section != kSlideSection) {
        cell->setTitle(kStopTitle, "");
        cell->setImage(named(kStopImage));
        cell->setImageContentMode(pf::ContentMode::Center);
        cell->setHasDetails(false);
        return cell;
    }
    const int n = path.row + 1;
    const auto handler = handler_.lock();
    if (!handler) return cell;
    cell->setTitle(std::to_string(n) + ": " + handler->getTitleForSlide(n), handler->getNotesForSlide(n));
    cell->setHasDetails(true);
    cell->setImageContentMode(pf::ContentMode::ScaleAspectFit);
    // An empty result means there is nothing to show yet; a held null means the file is there but
    // gives no picture, which clears the image yet makes no request. After the first drag the
    // request is left to loadVisibleSlides, so rows passing by ask for nothing.
    const auto picture = thumbnailOfSlide(*handler, n);
    cell->setImage(picture.value_or(nullptr));
    // Only a slide not yet received is asked for: one whose file is there already is only
    // announced again, whose update would rebuild this very row.
    if (!picture && !hasMoved_) handler->loadPresentationSlide(n);
    return cell;
}

std::optional<pf::ImagePtr> SlidePickerPopupViewController::thumbnailOfSlide(CorvaneProtocolHandler& handler, int n) {
    auto held = std::find_if(thumbnails_.begin(), thumbnails_.end(), [n](const Thumbnail& t) { return t.slide == n; });
    // Taken before the bytes are read: a file replaced in between is read again next time.
    const auto file = fileIdentity(handler.slidePathForIndex(n));
    // A hit gets the newest use number, which makes it the last to be replaced below. Null
    // pictures are held too, so a file that cannot be decoded is not tried again until it changes
    // or its entry is replaced.
    if (held != thumbnails_.end() && file && held->file == *file) {
        held->used = ++thumbnailUses_;
        return held->picture;
    }
    const auto bytes = file ? handler.getImageDataForSlide(n) : std::nullopt;
    if (!bytes) {
        if (held != thumbnails_.end()) thumbnails_.erase(held);
        return std::nullopt;
    }
    pf::ImagePtr picture = thumbnail(*bytes);
    // Picks the entry to overwrite: the slide's own if its file changed, a new one while there is
    // room, else the one with the lowest use number. With uses 7, 3 and 9 and no room left, 3
    // goes.
    if (held == thumbnails_.end()) {
        if (thumbnails_.size() < rowsShown()) {
            held = thumbnails_.emplace(thumbnails_.end());
        } else {
            held = std::min_element(thumbnails_.begin(), thumbnails_.end(),
                                    [](const Thumbnail& a, const Thumbnail& b) { return a.used < b.used; });
        }
    }
    *held = Thumbnail{n, *file, picture, ++thumbnailUses_};
    return picture;
}

std::size_t SlidePickerPopupViewController::rowsShown() const {
    // A row cut at the top and one at the bottom.
    const double rows = std::ceil(tableView_->bounds().height() / kRowHeight) + 1;
    // A height of 400 with rows of 60 gives 7 + 1 = 8. The minimum of 1 matters: with 0, an empty
    // list would be searched for its least used entry, and there is none to overwrite.
    return rows >= 1 ? std::size_t(rows) : 1;
}

void SlidePickerPopupViewController::tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) {
    const auto delegate = delegate_.lock();
    if (path.section != kSlideSection) {
        if (delegate) delegate->stopPresentation();
    } else if (const auto handler = handler_.lock()) {
        handler->loadPreSlidesForIndex(path.row + 1, true);
        handler->sendPresentationGotoSlide(path.row + 1);
    }
    // Runs after a stop too, and even when the handler is gone.
    if (delegate) delegate->closeSlidePicker();
}

void SlidePickerPopupViewController::scrollViewWillBeginDragging(pf::ScrollView&) {
    hasMoved_ = true;
}

void SlidePickerPopupViewController::scrollViewDidEndDragging(pf::ScrollView&, bool willDecelerate) {
    if (!willDecelerate) loadVisibleSlides();
}

void SlidePickerPopupViewController::scrollViewDidEndDecelerating(pf::ScrollView&) {
    loadVisibleSlides();
}

void SlidePickerPopupViewController::loadVisibleSlides() {
    const auto handler = handler_.lock();
    if (!handler) return;
    for (const auto& path : tableView_->indexPathsForVisibleRows()) {
        if (path.section == kSlideSection) handler->loadPresentationSlide(path.row + 1);
    }
}

void SlidePickerPopupViewController::gotImageUpdate() {
    // An update announced while the rows are being rebuilt is already in them.
    if (!isViewLoaded() || updating_) return;
    // Set around the reload because a row built by it may request a slide and so lead back here.
    updating_ = true;
    tableView_->reloadData();
    scrollToSelectedSlide();
    updating_ = false;
}

void SlidePickerPopupViewController::scrollToSelectedSlide() {
    if (hasScrolled_) return;
    const auto handler = handler_.lock();
    if (!handler) return;
    const int index = handler->getSlideIndex();
    if (index < 1 || index > slideCount()) return;
    // Set only once a valid slide was found, so an index of 0 or beyond the count leaves the
    // scroll to a later call; afterwards the user's position is kept. Slide 1 is row 0.
    hasScrolled_ = true;
    tableView_->scrollToRowAtIndexPath({kSlideSection, index - 1}, pf::TableViewScrollPosition::Top, false);
}

} // namespace trevlin
