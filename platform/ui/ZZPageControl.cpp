/*
 * Keeps a page count, a current page and the page drawn as current, and turns taps into single
 * steps. Changes request a redraw, and drawRect() then stores the row that dots() computes. The
 * two page numbers part when a tap is made with deferral on.
 */
#include "platform/ui/ZZPageControl.h"

#include <algorithm>

#include "platform/ui/Touch.h"

namespace pf {

ZZPageControl::ZZPageControl(Rect frame) : Control(frame) {
    setOpaque(false);
    setContentMode(ContentMode::Redraw);
    setBackgroundColor(Color::clear());
}

void ZZPageControl::setNumberOfPages(int pages) {
    pages = std::max(0, pages);
    if (pages == numberOfPages_) return;
    numberOfPages_ = pages;
    // Kept at 0 or more so that clamp has a valid range with no pages. Going from 5 pages to 3
    // moves page 4 to page 2.
    const int last = std::max(0, pages - 1);
    currentPage_ = std::clamp(currentPage_, 0, last);
    displayedPage_ = std::clamp(displayedPage_, 0, last);
    setNeedsDisplay();
}

void ZZPageControl::setCurrentPage(int page) {
    // With no pages the inner min gives -1 and the outer max brings it back to 0.
    page = std::max(0, std::min(page, numberOfPages_ - 1));
    if (page == currentPage_) return;
    currentPage_ = page;
    displayedPage_ = page;
    setNeedsDisplay();
}

void ZZPageControl::setHidesForSinglePage(bool hides) {
    if (hides == hidesForSinglePage_) return;
    hidesForSinglePage_ = hides;
    setNeedsDisplay();
}

void ZZPageControl::updateCurrentPageDisplay() {
    if (displayedPage_ == currentPage_) return;
    displayedPage_ = currentPage_;
    setNeedsDisplay();
}

Size ZZPageControl::sizeForNumberOfPages(int pages) const {
    if (pages <= 0 || (pages == 1 && hidesForSinglePage_)) return {0, 0};
    // The last dot has no gap after it: 3 pages give 16 * 3 - 10 = 38.
    return {kDotSpacing * pages - (kDotSpacing - kDotSize), kDotSize};
}

bool ZZPageControl::drawsNothing() const { return numberOfPages_ == 0 || (numberOfPages_ == 1 && hidesForSinglePage_); }

// Centres the row: 3 pages in a width of 100 start at 31, with dots at 31, 47 and 63.
double ZZPageControl::rowLeft() const { return (bounds().width() - sizeForNumberOfPages(numberOfPages_).width) / 2; }

std::vector<ZZPageControl::Dot> ZZPageControl::dots() const {
    std::vector<Dot> out;
    if (drawsNothing()) return out;
    const Color base = dotColor_.value_or(Color::white(1));
    const Color other = base.withAlpha(kOtherDotAlpha);
    const Color current = base.withAlpha(1);
    const double y = (bounds().height() - kDotSize) / 2;
    for (int i = 0; i < numberOfPages_; ++i) {
        out.push_back({{rowLeft() + kDotSpacing * i, y, kDotSize, kDotSize}, i == displayedPage_ ? current : other});
    }
    return out;
}

void ZZPageControl::drawRect(const Rect&) { drawn_ = dots(); }

void ZZPageControl::touchesEnded(const TouchSet& touches, const Event& event) {
    Control::touchesEnded(touches, event);
    if (drawsNothing() || touches.empty()) return;
    const double x = (*touches.begin())->locationInView(this).x;
    // Measured from the drawn dot, though the step is taken from currentPage_. In a row starting
    // at 31 with page 1 drawn, the centre is 31 + 16 + 3 = 50, so a tap at 60 steps forward and
    // one at 40 back.
    const double centre = rowLeft() + kDotSpacing * displayedPage_ + kDotSize / 2;
    if (x < centre && currentPage_ > 0) {
        --currentPage_;
    } else if (x > centre && currentPage_ < numberOfPages_ - 1) {
        ++currentPage_;
    } else {
        // A tap exactly on the centre, or past the first or last page, sends no event.
        return;
    }
    // Done before the event is sent, so without deferral a handler sees both page numbers agree.
    if (!defersCurrentPageDisplay_) updateCurrentPageDisplay();
    sendActionsForControlEvents(ControlEventValueChanged);
}

std::string ZZPageControl::inspectionText() const {
    // Pages count from 0 inside and from 1 here: index 2 of 5 reads "page 3 of 5".
    return "page " + std::to_string(currentPage_ + 1) + " of " + std::to_string(numberOfPages_);
}

} // namespace pf
