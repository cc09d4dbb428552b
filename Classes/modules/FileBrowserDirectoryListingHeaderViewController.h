#pragma once
// The bar above a folder's listing: the sort type ("NAME" or "DATE"), the sort order ("ASC"
// or "DESC") and a refresh button. A change of either control stores both choices in the
// per-computer settings and asks the browser for the folder's list again; refresh only asks
// again. The browser and the handler are held weakly. Main thread only.

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;
class FileBrowserViewController;

class FileBrowserDirectoryListingHeaderViewController final : public pf::ViewController {
    struct Key {};

public:
    static constexpr const char* kRefreshLabel = "Refresh";

    static std::shared_ptr<FileBrowserDirectoryListingHeaderViewController> create(
        std::weak_ptr<FileBrowserViewController> browser, std::weak_ptr<CorvaneProtocolHandler> handler);
    FileBrowserDirectoryListingHeaderViewController(Key, std::weak_ptr<FileBrowserViewController> browser,
                                                    std::weak_ptr<CorvaneProtocolHandler> handler);

    const std::shared_ptr<pf::SegmentedControl>& sortTypeControl() const { return sortType_; }
    const std::shared_ptr<pf::SegmentedControl>& sortOrderControl() const { return sortOrder_; }
    const std::shared_ptr<pf::Button>& refreshButton() const { return refresh_; }

    void loadView() override;
    void sortChanged();
    void refreshTapped();

private:
    const std::weak_ptr<FileBrowserViewController> browser_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::shared_ptr<pf::SegmentedControl> sortType_;
    std::shared_ptr<pf::SegmentedControl> sortOrder_;
    std::shared_ptr<pf::Button> refresh_;
};

} // namespace trevlin
