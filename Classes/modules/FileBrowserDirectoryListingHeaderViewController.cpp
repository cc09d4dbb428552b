/*
 * Builds the sort and refresh bar and turns its events into stored settings and a new request for
 * the folder. loadView() reads the stored choices once to preset the segments; after that the data
 * goes the other way, from the segments to the handler's local store. sortChanged() stores before
 * it asks the browser, because the listing reads the store when it files the list that comes back.
 */
#include "Classes/modules/FileBrowserDirectoryListingHeaderViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// Indexed by segment number, so the order must match the titles given to the controls in
// loadView(): segment 1 of the first control reads "Date" and stores "DATE".
constexpr const char* kSortTypes[] = {"NAME", "DATE"};
constexpr const char* kSortOrders[] = {"ASC", "DESC"};

// The segment showing the stored choice; none when nothing (or something unknown) is stored.
int segmentFor(const pf::Value& stored, const char* const (&choices)[2]) {
    if (!stored.asString()) return pf::SegmentedControl::kNoSegment;
    for (int i = 0; i < 2; ++i) {
        if (*stored.asString() == choices[i]) return i;
    }
    return pf::SegmentedControl::kNoSegment;
}

} // namespace

std::shared_ptr<FileBrowserDirectoryListingHeaderViewController> FileBrowserDirectoryListingHeaderViewController::create(
    std::weak_ptr<FileBrowserViewController> browser, std::weak_ptr<CorvaneProtocolHandler> handler) {
    return std::make_shared<FileBrowserDirectoryListingHeaderViewController>(Key{}, std::move(browser),
                                                                             std::move(handler));
}

FileBrowserDirectoryListingHeaderViewController::FileBrowserDirectoryListingHeaderViewController(
    Key, std::weak_ptr<FileBrowserViewController> browser, std::weak_ptr<CorvaneProtocolHandler> handler)
    : browser_(std::move(browser)), handler_(std::move(handler)) {}

void FileBrowserDirectoryListingHeaderViewController::loadView() {
    const double width = pf::Screen::main().bounds().width();
    const double height = FileBrowserDirectoryListingViewController::kHeaderHeight;
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, width, height});
    setView(root);
    sortType_ = std::make_shared<pf::SegmentedControl>(pf::Rect{8, 7, 120, 30}, std::vector<std::string>{"Name", "Date"});
    sortOrder_ = std::make_shared<pf::SegmentedControl>(pf::Rect{136, 7, 120, 30}, std::vector<std::string>{"Asc", "Desc"});
    // Placed from the right edge: on a screen 320 wide it starts at 268 and ends at 312, which
    // leaves a margin of 8.
    refresh_ = std::make_shared<pf::Button>(pf::Rect{width - 52, 7, 44, 30});
    refresh_->setTitle(kRefreshLabel);
    refresh_->setAccessibilityLabel(kRefreshLabel);
    if (const auto handler = handler_.lock()) {
        const int type = segmentFor(handler->getLocalObjectForKey(FileBrowserDirectoryListingViewController::kSortTypeKey), kSortTypes);
        const int order =
            segmentFor(handler->getLocalObjectForKey(FileBrowserDirectoryListingViewController::kSortOrderKey), kSortOrders);
        // With nothing stored the bar shows Name and Asc, the same defaults the listing sorts by.
        // The segments are set before the actions are attached, so presetting them cannot run
        // sortChanged().
        sortType_->setSelectedSegmentIndex(type == pf::SegmentedControl::kNoSegment ? 0 : type);
        sortOrder_->setSelectedSegmentIndex(order == pf::SegmentedControl::kNoSegment ? 0 : order);
    }
    // This object owns the controls and the controls keep the actions; a strong pointer in an
    // action would close a cycle and keep all of them alive.
    std::weak_ptr<FileBrowserDirectoryListingHeaderViewController> weak =
        sharedAs<FileBrowserDirectoryListingHeaderViewController>();
    for (const auto& control : {sortType_, sortOrder_}) {
        control->addAction(
            [weak] {
                if (auto self = weak.lock()) self->sortChanged();
            },
            pf::ControlEventValueChanged, this);
        root->addSubview(control);
    }
    refresh_->addAction(
        [weak] {
            if (auto self = weak.lock()) self->refreshTapped();
        },
        pf::ControlEventTouchUpInside, this);
    root->addSubview(refresh_);
}

void FileBrowserDirectoryListingHeaderViewController::sortChanged() {
    if (const auto handler = handler_.lock()) {
        const int type = sortType_->selectedSegmentIndex();
        const int order = sortOrder_->selectedSegmentIndex();
        // The index reads a two-element array, so kNoSegment must not get through; the stored
        // value then stays as it was.
        if (type == 0 || type == 1) {
            handler->setLocalObject(std::string(kSortTypes[type]), FileBrowserDirectoryListingViewController::kSortTypeKey);
        }
        if (order == 0 || order == 1) {
            handler->setLocalObject(std::string(kSortOrders[order]),
                                    FileBrowserDirectoryListingViewController::kSortOrderKey);
        }
    }
    // Runs even when the handler is gone and nothing was stored, since the browser is held
    // separately.
    refreshTapped();
}

void FileBrowserDirectoryListingHeaderViewController::refreshTapped() {
    if (const auto browser = browser_.lock()) browser->refreshDirectory();
}

} // namespace trevlin
