#pragma once
// A row of dots, one per page, the current one drawn solid: the presentation remote shows a
// slide's build steps with it. A tap left of the current dot's centre steps back a page,
// right of it forward, and sends ValueChanged (never when code sets the page). With
// defersCurrentPageDisplay the drawn dot waits for updateCurrentPageDisplay(). Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace pf {

class ZZPageControl final : public Control {
public:
    static constexpr double kDotSize = 6;
    static constexpr double kDotSpacing = 16;
    static constexpr double kOtherDotAlpha = 0.3;

    explicit ZZPageControl(Rect frame = {});

    int numberOfPages() const { return numberOfPages_; }
    // Negative counts become 0; the current and drawn pages are kept inside the new range.
    void setNumberOfPages(int pages);
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page);
    // The page whose dot is drawn as current.
    int displayedPage() const { return displayedPage_; }
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    bool defersCurrentPageDisplay() const { return defersCurrentPageDisplay_; }
    void setDefersCurrentPageDisplay(bool defers) { defersCurrentPageDisplay_ = defers; }
    const std::optional<Color>& dotColor() const { return dotColor_; }
    void setDotColor(std::optional<Color> color) { dotColor_ = color; }
    void updateCurrentPageDisplay();
    // 16 n - 10 by 6 points; zero when nothing is drawn for n pages.
    Size sizeForNumberOfPages(int pages) const;

    struct Dot {
        Rect frame;
        Color color;
    };
    // What drawRect() fills, in the view's coordinates; empty when nothing is drawn.
    std::vector<Dot> dots() const;

    void drawRect(const Rect& rect) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    std::string inspectionText() const override;

private:
    bool drawsNothing() const;
    double rowLeft() const;

    int numberOfPages_ = 0;
    int currentPage_ = 0;
    int displayedPage_ = 0;
    bool hidesForSinglePage_ = false;
    bool defersCurrentPageDisplay_ = false;
    std::optional<Color> dotColor_;
    std::vector<Dot> drawn_;
};

} // namespace pf
