#pragma once
// One folder of the computer inside the file browser's navigation stack, or the user's
// favourite folders. It shows "Loading..." until the folder's list arrives, then the items
// in letter sections (FileListSections) with an index, each with its icon and, for files,
// the size and duration the computer reports with the icon. Icons are asked for lazily, for
// the rows on screen: at most once per icon name in a listing's life, never while the user
// is flicking through the list, and never for a name that cannot be a local file name.
// A tap opens a folder (through the browser) or runs a file or program on the computer; a
// long press opens the item's folder on the computer. The favourites listing lets the user
// delete favourites.
//
// Owned by the browser's navigation stack; the browser and the handler are held weakly.
// Main thread only.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Classes/connection/FileDetails.h"
#include "Classes/connection/FileListEntry.h"
#include "Classes/modules/FileBrowserDirectoryTableCell.h"
#include "Classes/modules/FileListSections.h"
#include "platform/dispatch/Clock.h"
#include "platform/image/Image.h"
#include "platform/ui/TableViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;
class FileBrowserDirectoryListingHeaderViewController;
class FileBrowserViewController;

class FileBrowserDirectoryListingViewController final : public pf::TableViewController,
                                                        public FileBrowserDirectoryTableCellDelegate {
    struct Key {};

public:
    static constexpr double kRowHeight = 55;
    static constexpr double kHeaderHeight = 44;
    static constexpr pf::TimeInterval kActionDelay = 0.1;
    static constexpr pf::TimeInterval kHoldRunDelay = 0.2;
    static constexpr pf::TimeInterval kIconLoadDelay = 1.0;
    static constexpr const char* kLoadingText = "Loading...";
    static constexpr const char* kPlainRowIdentifier = "PlainRow";
    static constexpr const char* kFolderIconMac = "FolderIconMac.png";
    static constexpr const char* kFolderIconWindows = "FolderIconWindows.png";
    static constexpr const char* kTypeDirectory = "DIRECTORY";
    static constexpr const char* kTypeFile = "FILE";
    static constexpr const char* kTypeApplication = "APPLICATION";
    static constexpr const char* kSortTypeKey = "FileBrowserSortType";
    static constexpr const char* kSortOrderKey = "FileBrowserSortOrder";
    static constexpr const char* kFavoritesKey = "FileBrowserFavorites";
    // Between a file's size and its duration.
    static constexpr const char* kDetailGap = "     ";
    // A file whose details have not come yet: keeps the two-line layout.
    static constexpr const char* kNoDetailsYet = " ";
    // The pictures a listing keeps have room for this many icons as a row draws them (a square
    // kIconHeight a side at the screen's scale): a large folder's, not the gigabytes a list of
    // as many files as it may name would make.
    static constexpr std::size_t kIconsAtRowSize = 4096;
    // The bytes of the icons' pictures a listing keeps on a screen of `scale`; an icon read past
    // them is shown but not kept, and is read again when its row is built again.
    static std::size_t maxIconBytesHeld(double scale);

    static std::shared_ptr<FileBrowserDirectoryListingViewController> create(
        std::weak_ptr<FileBrowserViewController> browser, std::weak_ptr<CorvaneProtocolHandler> handler,
        const std::string& title, const std::string& directory);
    FileBrowserDirectoryListingViewController(Key, std::weak_ptr<FileBrowserViewController> browser,
                                              std::weak_ptr<CorvaneProtocolHandler> handler);
    ~FileBrowserDirectoryListingViewController() override;

    const std::string& getDirectory() const { return directory_; }
    bool getIsFavoriteListing() const { return isFavoriteListing_; }
    void setIsFavoriteListing(bool favorites) { isFavoriteListing_ = favorites; }
    // A list (possibly empty) has arrived since the listing was made.
    bool didLoadList() const { return didLoadList_; }
    bool isShowingFiles() const { return list_.has_value(); }
    const std::optional<std::vector<FileListEntry>>& fileList() const { return list_; }
    // Size and duration texts by icon file name, as the server sent them for this list.
    const std::map<std::string, FileDetails, std::less<>>& fileDetails() const { return fileDetails_; }
    // The icon file names whose pictures are held, and those asked of the server.
    const std::map<std::string, pf::ImagePtr, std::less<>>& heldIcons() const { return icons_; }
    const std::set<std::string, std::less<>>& requestedIcons() const { return imageStatus_; }
    // Nothing (or an empty list) is an empty folder. The listing keeps the list it is given
    // and returns the one it replaces, once the new one is shown, for its room to be reused.
    std::optional<std::vector<FileListEntry>> setFileList(std::optional<std::vector<FileListEntry>> files);
    void gotIconForDirectory(const std::string& directory, const std::string& iconFileName, const FileDetails& details);
    // The browser asked the computer for this listing's files and no list has come since.
    bool isAwaitingFiles() const { return awaitingFiles_; }
    void setAwaitingFiles(bool awaiting) { awaitingFiles_ = awaiting; }
    // Cancels the pending icon load and a run still to come, and lets no later tap or long
    // press run anything (the browser closes).
    void cleanup();
    bool isSortOrderAscending() const;
    std::string sortType() const;
    std::shared_ptr<FileBrowserDirectoryListingHeaderViewController> header() const { return header_; }

    // What a row shows: a folder's name, a file's or program's name without its extension;
    // a file's size (and duration) once its details came, else kNoDetailsYet; nothing for
    // folders and programs.
    static std::string titleOf(const FileListEntry& entry);
    std::string detailOf(const FileListEntry& entry) const;
    // The item a row shows; nothing for the loading row or a missing section.
    std::optional<FileListEntry> itemAt(pf::IndexPath path) const;
    // The row of the first item whose title is `title`.
    std::optional<pf::IndexPath> indexPathOfItemTitled(const std::string& title) const;

    // --- view controller
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // --- table
    int numberOfSectionsInTableView(pf::TableView&) override;
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    std::vector<std::string> sectionIndexTitlesForTableView(pf::TableView&) override;
    int tableViewSectionForSectionIndexTitle(pf::TableView&, const std::string& title, int index) override;
    bool tableViewCanEditRowAtIndexPath(pf::TableView&, pf::IndexPath) override { return isFavoriteListing_; }
    void tableViewCommitEditingStyleForRowAtIndexPath(pf::TableView&, pf::TableViewCellEditingStyle style,
                                                      pf::IndexPath path) override;
    double tableViewHeightForRowAtIndexPath(pf::TableView&, pf::IndexPath) override { return kRowHeight; }
    double tableViewHeightForHeaderInSection(pf::TableView&, int) override { return 0; }
    void tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    void scrollViewDidScroll(pf::ScrollView&) override;
    void scrollViewWillBeginDragging(pf::ScrollView&) override;
    void scrollViewDidEndDragging(pf::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(pf::ScrollView&) override;

    // --- cells
    void tableViewCellTouchBegan(FileBrowserDirectoryTableCell& cell, pf::IndexPath path) override;
    void tableViewCellDidHoldTouch(FileBrowserDirectoryTableCell& cell, pf::IndexPath path) override;

private:
    void reload();
    bool isSingleSection() const { return sections_.size() <= 1; }
    // The same as itemAt, in place: valid until the list changes.
    const FileListEntry* entryAt(pf::IndexPath path) const;
    void requestIcon(std::string_view path, std::string_view iconFileName);
    // The icon file of that name as a picture, read once while there is room to keep it
    // (maxIconBytesHeld): every reload shows it again. Null for one not there yet or refused.
    pf::ImagePtr iconNamed(std::string_view iconFileName);
    void dropIcon(std::string_view iconFileName);
    void dropIcons();
    void loadVisibleIcons();
    // The item the cell's finger came down on, while a list still has it; the press is over.
    std::optional<FileListEntry> takePressedItem(const FileBrowserDirectoryTableCell& cell);
    void deselectLater(pf::IndexPath path);
    void runLater(pf::TimeInterval delay, const std::string& path);
    bool isWindowsServer() const;

    const std::weak_ptr<FileBrowserViewController> browser_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::string directory_;
    std::shared_ptr<FileBrowserDirectoryListingHeaderViewController> header_;
    std::set<std::string, std::less<>> imageStatus_;
    std::map<std::string, pf::ImagePtr, std::less<>> icons_;
    // Icon files read that gave no picture: a file's bytes do not change while its name is
    // listed, so each is read (and its refusal logged) once, until the computer sends it again.
    std::set<std::string, std::less<>> refusedIcons_;
    // The pixel bytes of the pictures in icons_, and once for each time they are let go: an
    // icon there was no room for.
    std::size_t iconBytesHeld_ = 0;
    bool fullBytesLogged_ = false;
    // Positions in list_, by section.
    FileListSections::Rows sections_;
    // The order sections_ were filed in, read from the settings once per list.
    bool sectionsAscending_ = true;
    std::map<std::string, FileDetails, std::less<>> fileDetails_;
    std::optional<std::vector<FileListEntry>> list_;
    bool isShowing_ = false;
    bool isFavoriteListing_ = false;
    bool didLoadList_ = false;
    bool didLoadTable_ = false;
    bool tableHasScrolled_ = false;
    bool isUserScrolled_ = false;
    bool awaitingFiles_ = false;
    bool closed_ = false;
    // The item each cell's finger came down on: a list coming while the finger is down may put
    // another item in that row.
    std::map<const FileBrowserDirectoryTableCell*, FileListEntry> pressed_;
    // The presses the list was dragged under since their finger came down: one finger's
    // touch-down must not clear what another finger's drag did to a press already there.
    std::set<const FileBrowserDirectoryTableCell*> scrolledPresses_;
};

} // namespace trevlin
