#pragma once
// One row of a directory listing: the item's icon, its title and, for files, a detail line
// (size and duration). It tells its listing when a finger comes down on it and when that
// finger has stayed for kHoldDelay (a long press opens the item's folder on the computer);
// lifting the finger earlier cancels the hold. The listing is held weakly. Main thread only.

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/image/Image.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

namespace trevlin {

class FileBrowserDirectoryTableCell;

class FileBrowserDirectoryTableCellDelegate {
public:
    virtual ~FileBrowserDirectoryTableCellDelegate() = default;
    virtual void tableViewCellTouchBegan(FileBrowserDirectoryTableCell& cell, pf::IndexPath path) = 0;
    virtual void tableViewCellDidHoldTouch(FileBrowserDirectoryTableCell& cell, pf::IndexPath path) = 0;
};

class FileBrowserDirectoryTableCell final : public pf::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "FileBrowserDirectoryTableCell";
    static constexpr double kHeight = 55;
    static constexpr pf::TimeInterval kHoldDelay = 1.0;
    // An icon is drawn this high, and never wider than kIconMaxWidth.
    static constexpr double kIconHeight = 45;
    static constexpr double kIconMaxWidth = 80;

    FileBrowserDirectoryTableCell();
    ~FileBrowserDirectoryTableCell() override;

    void setDelegate(std::weak_ptr<FileBrowserDirectoryTableCellDelegate> delegate) { delegate_ = std::move(delegate); }
    void setIndexPath(pf::IndexPath path);
    pf::IndexPath indexPath() const { return indexPath_; }
    // An empty detail hides the detail line and gives the title two lines.
    void setTitle(const std::string& title, const std::string& detail);
    void setImage(pf::ImagePtr image);
    bool getTouchWasHeld() const { return touchWasHeld_; }

    void layoutSubviews() override;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    void holdFired();

    std::weak_ptr<FileBrowserDirectoryTableCellDelegate> delegate_;
    pf::IndexPath indexPath_;
    bool hasDetails_ = false;
    bool touchWasHeld_ = false;
};

} // namespace trevlin
