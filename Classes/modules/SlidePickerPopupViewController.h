#pragma once
// The pop-up list of the running show's slides: thumbnail, "n: title" and notes per slide,
// and a last row that stops the show. Picking a slide asks the server for it; missing
// thumbnails are asked for one by one (the handler's cache skips repeats). The list scrolls
// once to the slide on the desktop's screen.
//
// Created by the full presentation remote (its delegate, held weakly) when the slide list
// arrives; the handler is held weakly. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/image/Image.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;

class SlidePickerDelegate {
public:
    virtual ~SlidePickerDelegate() = default;
    virtual void stopPresentation() = 0;
    virtual void closeSlidePicker() = 0;
};

class SlidePickerPopupViewController final : public pf::ViewController,
                                             public pf::TableViewDataSource,
                                             public pf::TableViewDelegate {
public:
    static constexpr double kRowHeight = 80;
    static constexpr double kThumbnailWidth = 180;
    static constexpr double kThumbnailMaxHeight = 140;
    static constexpr const char* kBubbleImage = "fullScreenBubbleVertical.png";
    static constexpr const char* kStopImage = "presentationStopSlide.png";
    static constexpr const char* kStopTitle = "Stop Slide Show";
    // The bubble's size where its picture is missing.
    static constexpr pf::Size kDefaultSize{300, 360};

    // A slide's picture with a side past this is refused from its header, before its pixels
    // are taken on the main thread: twice the screen's longest side, as a slide is drawn at
    // the screen's size at most. The remote's strip holds its slides to it too.
    static int maxSlidePixelSide();

    void setDelegate(std::weak_ptr<SlidePickerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setProtocolDelegate(std::weak_ptr<CorvaneProtocolHandler> handler) { handler_ = std::move(handler); }
    // A slide's picture arrived in the cache: show it and keep the current slide in view.
    void gotImageUpdate();

    // Width 180 and proportional height, or height 140 and proportional width when taller.
    static pf::Size thumbnailSize(pf::Size picture);
    // A slide's picture reduced to its thumbnail at the screen's scale: a row holds no more
    // than it draws. Null when the bytes are no picture.
    static pf::ImagePtr thumbnail(const pf::Data& bytes);

    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }

    void loadView() override;
    void viewDidAppear(bool animated) override;

    // --- pf::TableViewDataSource
    int numberOfSectionsInTableView(pf::TableView&) override { return 2; }
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;
    // --- pf::TableViewDelegate
    double tableViewHeightForRowAtIndexPath(pf::TableView&, pf::IndexPath) override { return kRowHeight; }
    void tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    void scrollViewWillBeginDragging(pf::ScrollView&) override;
    void scrollViewDidEndDragging(pf::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(pf::ScrollView&) override;

private:
    // Where a slide's file lies and what it holds, as far as its attributes tell: a picture
    // received again replaces the file.
    using FileIdentity = std::array<std::int64_t, 7>;
    struct Thumbnail {
        int slide = 0;
        FileIdentity file{};
        // Null: the file is no picture.
        pf::ImagePtr picture;
        std::uint64_t used = 0;
    };

    int slideCount() const;
    // Slide n's thumbnail, decoded again only when its file changed; nothing while it has no
    // file.
    std::optional<pf::ImagePtr> thumbnailOfSlide(CorvaneProtocolHandler& handler, int n);
    // As many rows as the table can show at once.
    std::size_t rowsShown() const;
    void loadVisibleSlides();
    void scrollToSelectedSlide();

    std::weak_ptr<SlidePickerDelegate> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::shared_ptr<pf::TableView> tableView_;
    // Every slide-info record rebuilds the rows shown: their thumbnails are kept, the least
    // recently shown going once there are more than the rows shown.
    std::vector<Thumbnail> thumbnails_;
    std::uint64_t thumbnailUses_ = 0;
    bool hasMoved_ = false;
    bool hasScrolled_ = false;
    bool updating_ = false;
};

} // namespace trevlin
