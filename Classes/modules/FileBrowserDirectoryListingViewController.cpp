/*
 * Shows a folder's files as table rows sorted into sections, and fetches their icons as rows are
 * drawn or come to rest. setFileList() keeps the entries in list_ and files positions into it in
 * sections_, so the two must change together; row lookups go through entryAt(). requestIcon() asks
 * for an icon, gotIconForDirectory() tells of its arrival, and iconNamed() reads and caches it
 * when the row is drawn. A press remembers its item, so a list replaced under the finger cannot
 * redirect the tap. After cleanup() taps, holds and icon requests do nothing.
 */
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PathText.h"
#include "Classes/connection/Utils.h"
#include "Classes/modules/FileBrowserDirectoryListingHeaderViewController.h"
#include "Classes/modules/FileBrowserPath.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

// Names under which delayed calls are queued, so that one kind can be cancelled while others, such
// as a pending deselect, still run.
constexpr const char* kCallLoadIcons = "loadVisibleIcons";
constexpr const char* kCallDeselect = "deselect";
constexpr const char* kCallRun = "runProgram";
constexpr const char* kAscending = "ASC";
constexpr pf::Color kDarkGrey{0.333, 0.333, 0.333, 1};

// The longest side, in pixels at `scale`, of `picture` as a row draws it: kIconHeight high,
// or kIconMaxWidth wide when that would be wider.
int drawnPixelSide(const pf::Image& picture, double scale) {
    const pf::Size size = picture.size();
    // The smaller factor satisfies both limits. A picture twice as wide as high that is limited by
    // its height comes out 2 * kIconHeight * scale pixels long.
    const double factor = std::min(FileBrowserDirectoryTableCell::kIconHeight / size.height,
                                   FileBrowserDirectoryTableCell::kIconMaxWidth / size.width);
    // At least 1, since a tiny factor would otherwise round to a side of 0.
    return std::max(1, int(std::lround(std::max(size.width, size.height) * factor * scale)));
}

} // namespace

std::shared_ptr<FileBrowserDirectoryListingViewController> FileBrowserDirectoryListingViewController::create(
    std::weak_ptr<FileBrowserViewController> browser, std::weak_ptr<CorvaneProtocolHandler> handler,
    const std::string& title, const std::string& directory) {
    auto listing =
        std::make_shared<FileBrowserDirectoryListingViewController>(Key{}, std::move(browser), std::move(handler));
    listing->setTitle(title);
    listing->navigationItem().setTitle(title);
    // Set before the view appears: viewWillAppear() leaves out the sort bar when this is empty.
    listing->directory_ = directory;
    return listing;
}

FileBrowserDirectoryListingViewController::FileBrowserDirectoryListingViewController(
    Key, std::weak_ptr<FileBrowserViewController> browser, std::weak_ptr<CorvaneProtocolHandler> handler)
    : browser_(std::move(browser)), handler_(std::move(handler)) {}

FileBrowserDirectoryListingViewController::~FileBrowserDirectoryListingViewController() {
    // The queued blocks for icons, deselecting and running use `this`, so none may be left behind.
    pf::RunLoop::main().cancelPerforms(this);
}

bool FileBrowserDirectoryListingViewController::isWindowsServer() const {
    // Any value but 0 selects the Windows folder picture.
    return pf::UserDefaults::standardUserDefaults().integerForKey(CorvaneProtocolHandler::kOSIDKey) != 0;
}

std::string FileBrowserDirectoryListingViewController::sortType() const {
    const auto handler = handler_.lock();
    const pf::Value stored = handler ? handler->getLocalObjectForKey(kSortTypeKey) : pf::Value();
    // A handler that has gone counts as nothing stored, and both sort by name.
    return stored.asString() ? *stored.asString() : FileListSections::kSortByName;
}

bool FileBrowserDirectoryListingViewController::isSortOrderAscending() const {
    const auto handler = handler_.lock();
    const pf::Value stored = handler ? handler->getLocalObjectForKey(kSortOrderKey) : pf::Value();
    // Nothing stored means ascending, but a stored text other than "ASC" means descending.
    return !stored.asString() || *stored.asString() == kAscending;
}

// --- List ------------------------------------------------------------------------------------

std::optional<std::vector<FileListEntry>> FileBrowserDirectoryListingViewController::setFileList(
    std::optional<std::vector<FileListEntry>> files) {
    // Lets rows ask for their icons while being drawn again, until the next drag.
    tableHasScrolled_ = false;
    // The list before goes only once the new one is filed and shown: a list of thousands is a
    // block or two of some 100 KB, and one freed at the top of the heap is handed back to the
    // system, to be faulted in again by the next list.
    std::swap(list_, files);
    // An empty list is held as no list. Together with didLoadList_ this gives no rows at all,
    // where a list still to come gives the loading row.
    if (list_ && list_->empty()) list_.reset();
    // Sizes and durations do not carry over: a file shows kNoDetailsYet until its record comes
    // again.
    fileDetails_.clear();
    // Pictures read and icons asked for carry over to a list of the same files; more than the
    // list has files, and a server sending ever new names would grow them with every list.
    const std::size_t count = list_ ? list_->size() : 0;
    // With 200 pictures held, a list of 200 files keeps them and one of 150 drops them all. The
    // two sets below follow the same rule by their own counts.
    if (icons_.size() > count) dropIcons();
    if (refusedIcons_.size() > count) refusedIcons_.clear();
    if (imageStatus_.size() > count) imageStatus_.clear();
    didLoadList_ = true;
    awaitingFiles_ = false;
    sections_.clear();
    // Kept with the sections, so the index strip goes on matching the rows if the setting changes
    // before the next list comes.
    sectionsAscending_ = isSortOrderAscending();
    if (list_) sections_ = FileListSections::rows(*list_, sortType(), sectionsAscending_);
    reload();
    // Since the swap this holds the list before, so the caller decides when its memory is freed.
    return files;
}

void FileBrowserDirectoryListingViewController::gotIconForDirectory(const std::string&, const std::string& iconFileName,
                                                                    const FileDetails& details) {
    // Each is asked for a file the list names: a server sending more would grow the table
    // with every record.
    const std::size_t files = list_ ? list_->size() : 0;
    // A full table still takes a name it already holds, as that adds no entry: with 3 files and 3
    // details a new name is refused, a known one is updated. With no list, everything is refused.
    if (fileDetails_.size() >= files && !fileDetails_.contains(iconFileName)) return;
    fileDetails_[iconFileName] = details;
    // A file of that name came again: the picture is read anew.
    dropIcon(iconFileName);
    // A picture that could not be used before gets another try, as the file behind the name may
    // have changed.
    refusedIcons_.erase(iconFileName);
    reload();
}

void FileBrowserDirectoryListingViewController::reload() {
    // Nothing is lost when this does nothing: viewDidLoad() loads the table from whatever list has
    // come by then.
    if (isShowing_) tableView()->reloadData();
}

void FileBrowserDirectoryListingViewController::cleanup() {
    pf::RunLoop::main().cancelPerforms(this, kCallLoadIcons);
    // The browser stays alive closed: a run still to come would open the item after "Done",
    // and so would a finger still on a row when it lifts or its hold fires.
    pf::RunLoop::main().cancelPerforms(this, kCallRun);
    // Checked by taps, holds and requestIcon(), so events that still reach the table after closing
    // start nothing.
    closed_ = true;
    pressed_.clear();
    scrolledPresses_.clear();
}

std::string FileBrowserDirectoryListingViewController::titleOf(const FileListEntry& entry) {
    // Folder names keep their dots: a folder "v1.2" stays whole, while a file "song.mp3" shows as
    // "song".
    if (entry.type() == kTypeDirectory) return std::string(entry.fileName());
    return std::string(PathText::deletingPathExtension(entry.fileName()));
}

std::string FileBrowserDirectoryListingViewController::detailOf(const FileListEntry& entry) const {
    // Folders and applications have no detail line, so they never show the text for details still
    // to come.
    if (entry.type() != kTypeFile) return {};
    const auto found = fileDetails_.find(entry.iconFileName());
    if (found == fileDetails_.end()) return kNoDetailsYet;
    const FileDetails& details = found->second;
    std::string size;
    if (details.filesize) {
        // A size no file has shows as none at all.
        const float bytes = std::strtof(details.filesize->c_str(), nullptr);
        // strtof() accepts "inf" and "nan" and turns an overflow into infinity, so the sign test
        // alone would let such values through.
        if (std::isfinite(bytes) && bytes >= 0) size = Utils::stringFromFileSize(bytes);
    }
    if (details.duration) return size + kDetailGap + *details.duration;
    return size;
}

// Gives null for a path the current list does not cover, such as one kept from before a reload.
// The pointer leads into list_ and ends with the next change of it; itemAt() copies the entry for
// callers that keep it longer.
const FileListEntry* FileBrowserDirectoryListingViewController::entryAt(pf::IndexPath path) const {
    if (!list_) return nullptr;
    // A single section is filed under key 0, whatever section the path names.
    const auto section = sections_.find(isSingleSection() ? 0 : path.section);
    if (section == sections_.end() || path.row < 0 || path.row >= int(section->second.size())) return nullptr;
    return &(*list_)[section->second[std::size_t(path.row)]];
}

std::optional<FileListEntry> FileBrowserDirectoryListingViewController::itemAt(pf::IndexPath path) const {
    const auto* entry = entryAt(path);
    return entry ? std::optional<FileListEntry>(*entry) : std::nullopt;
}

std::optional<pf::IndexPath> FileBrowserDirectoryListingViewController::indexPathOfItemTitled(
    const std::string& title) const {
    for (const auto& [section, items] : sections_) {
        for (std::size_t row = 0; row < items.size(); ++row) {
            // Compares with the title as shown, so "a.txt" and "a.doc" both answer to "a" and the
            // first one met wins. sections_ has rows only while list_ is set, which makes the
            // dereference valid.
            if (titleOf((*list_)[items[row]]) == title) return pf::IndexPath{isSingleSection() ? 0 : section, int(row)};
        }
    }
    return std::nullopt;
}

// --- View ------------------------------------------------------------------------------------

void FileBrowserDirectoryListingViewController::loadView() {
    pf::TableViewController::loadView();
    view()->setBackgroundColor(kDarkGrey);
}

void FileBrowserDirectoryListingViewController::viewDidLoad() {
    // From here on reload() reaches the table; a list that came earlier is shown by the reload
    // below.
    isShowing_ = true;
    tableView()->setRowHeight(kRowHeight);
    tableView()->reloadData();
}

void FileBrowserDirectoryListingViewController::viewWillAppear(bool animated) {
    pf::TableViewController::viewWillAppear(animated);
    // The bar is made once, at the first appearance, and only for a listing with a folder to sort
    // and refresh; favourites have none.
    if (isFavoriteListing_ || directory_.empty() || header_) return;
    header_ = FileBrowserDirectoryListingHeaderViewController::create(browser_, handler_);
    header_->view()->setFrame({0, 0, tableView()->bounds().width(), kHeaderHeight});
    tableView()->setTableHeaderView(header_->view());
    tableView()->setContentOffset({0, 0});
}

// --- Table -----------------------------------------------------------------------------------

int FileBrowserDirectoryListingViewController::numberOfSectionsInTableView(pf::TableView&) {
    // The sorted listing reports all its sections, empty ones too, so that a place in the index
    // strip can be turned into a section number by arithmetic.
    return isSingleSection() ? 1 : FileListSections::kIndexCount;
}

int FileBrowserDirectoryListingViewController::tableViewNumberOfRowsInSection(pf::TableView&, int section) {
    // Before the first answer there is one row, for the loading text; after an answer without
    // files there is none.
    if (!list_) return didLoadList_ ? 0 : 1;
    const auto found = sections_.find(isSingleSection() ? 0 : section);
    return found == sections_.end() ? 0 : int(found->second.size());
}

std::shared_ptr<pf::TableViewCell> FileBrowserDirectoryListingViewController::tableViewCellForRowAtIndexPath(
    pf::TableView& table, pf::IndexPath path) {
    didLoadTable_ = true;
    const auto* item = entryAt(path);
    // Either the list has not come, and the row shows the loading text, or the path lies outside
    // the list, and the row stays blank.
    if (!item) {
        auto cell = table.dequeueReusableCellWithIdentifier(kPlainRowIdentifier);
        if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kPlainRowIdentifier);
        cell->contentView()->setBackgroundColor(kDarkGrey);
        cell->textLabel()->setTextColor(pf::Color::white(1));
        cell->textLabel()->setFont(pf::Font::boldSystemFont(11));
        cell->textLabel()->setText(list_ ? std::string() : kLoadingText);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(
        table.dequeueReusableCellWithIdentifier(FileBrowserDirectoryTableCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<FileBrowserDirectoryTableCell>();
    cell->setTitle(titleOf(*item), detailOf(*item));
    cell->setDelegate(std::static_pointer_cast<FileBrowserDirectoryTableCellDelegate>(
        sharedAs<FileBrowserDirectoryListingViewController>()));
    // A reused cell still carries the path of the row it showed before.
    cell->setIndexPath(path);
    // Folders share one fixed picture and return before any icon is asked for.
    if (item->type() == kTypeDirectory) {
        cell->setImage(pf::Image::named(isWindowsServer() ? kFolderIconWindows : kFolderIconMac,
                                        pf::Screen::main().scale()));
        return cell;
    }
    // Until the first drag, rows ask as they are drawn. After it the requests wait for
    // loadVisibleIcons(), so rows that only fly past cost no request.
    if (!tableHasScrolled_) requestIcon(item->path(), item->iconFileName());
    cell->setImage(iconNamed(item->iconFileName()));
    return cell;
}

pf::ImagePtr FileBrowserDirectoryListingViewController::iconNamed(std::string_view iconFileName) {
    // Kept pictures and refused names are checked first, so a redraw neither reads nor decodes the
    // same file again.
    if (const auto found = icons_.find(iconFileName); found != icons_.end()) return found->second;
    if (refusedIcons_.contains(iconFileName)) return nullptr;
    const auto browser = browser_.lock();
    const auto bytes = browser ? browser->getImageDataForFileIconWithName(std::string(iconFileName)) : std::nullopt;
    // Reduced to the size a row draws it: the bytes a listing's icons hold are counted in icons
    // of that size. Decoded on the main thread, so one past the computer's icons' bound is
    // refused from its header.
    const double scale = pf::Screen::main().scale();
    const pf::ImagePtr picture =
        bytes ? pf::Image::fromData(*bytes, scale, CorvaneProtocolHandler::kMaxIconPixelSide) : nullptr;
    pf::ImagePtr icon = picture ? pf::Image::fittedWithin(picture, drawnPixelSide(*picture, scale)) : nullptr;
    // One not there yet is looked for again: it may come with its details.
    if (!icon) {
        // Only bytes that were there and gave no picture count as refused; setFileList() or
        // gotIconForDirectory() can lift that again.
        if (bytes) refusedIcons_.emplace(iconFileName);
        return icon;
    }
    const std::size_t pictureBytes = icon->rgba().size();
    const std::size_t most = maxIconBytesHeld(scale);
    // Subtracting avoids an overflowing sum, and the first test keeps the unsigned subtraction
    // from wrapping. With a bound of 1000 and 900 held, a picture of 100 bytes is kept and one of
    // 101 is not.
    if (pictureBytes > most || iconBytesHeld_ > most - pictureBytes) {
        // The exchange sets the flag and gives its old value, so the warning comes once until
        // dropIcons() resets it.
        if (!std::exchange(fullBytesLogged_, true)) {
            pf::logf(pf::LogLevel::Warning, "File icons not kept: past the %zu bytes a listing's icons hold", most);
        }
        // The row still gets its picture, but the next draw has to read and decode it again.
        return icon;
    }
    // This must stay the sum of the pictures in icons_, so whatever adds or removes one adjusts it
    // by the same rgba() size.
    iconBytesHeld_ += pictureBytes;
    icons_.emplace(iconFileName, icon);
    return icon;
}

std::size_t FileBrowserDirectoryListingViewController::maxIconBytesHeld(double scale) {
    // Room for kIconsAtRowSize square pictures at four bytes a pixel. A row height of 40 at scale
    // 2 would give a side of 80 and 80 * 80 * 4 = 25600 bytes an icon. Scales below 1 count as 1.
    const auto side = std::size_t(std::ceil(FileBrowserDirectoryTableCell::kIconHeight * std::max(scale, 1.0)));
    return kIconsAtRowSize * side * side * 4;
}

void FileBrowserDirectoryListingViewController::dropIcon(std::string_view iconFileName) {
    const auto found = icons_.find(iconFileName);
    if (found == icons_.end()) return;
    // Before the erase, which ends both the iterator and this hold on the picture.
    iconBytesHeld_ -= found->second->rgba().size();
    icons_.erase(found);
}

void FileBrowserDirectoryListingViewController::dropIcons() {
    icons_.clear();
    iconBytesHeld_ = 0;
    fullBytesLogged_ = false;
}

std::vector<std::string> FileBrowserDirectoryListingViewController::sectionIndexTitlesForTableView(pf::TableView&) {
    if (isSingleSection()) return {};
    return FileListSections::indexTitles(sectionsAscending_);
}

int FileBrowserDirectoryListingViewController::tableViewSectionForSectionIndexTitle(pf::TableView&,
                                                                                   const std::string& title, int) {
    const auto titles = FileListSections::indexTitles(true);
    const int i = int(std::find(titles.begin(), titles.end(), title) - titles.begin());
    // The place is found among the ascending titles and mirrored for a descending list: the first
    // title, i = 0, then leads to section kIndexCount - 1.
    return sectionsAscending_ ? i : FileListSections::kIndexCount - 1 - i;
}

void FileBrowserDirectoryListingViewController::tableViewCommitEditingStyleForRowAtIndexPath(
    pf::TableView&, pf::TableViewCellEditingStyle style, pf::IndexPath path) {
    const auto item = itemAt(path);
    const auto handler = handler_.lock();
    // Rows can be deleted from the favourites alone, and just the stored favourite goes: nothing
    // here asks the computer to delete the file.
    if (!isFavoriteListing_ || style != pf::TableViewCellEditingStyle::Delete || !item || !handler) return;
    pf::Value stored = handler->getLocalObjectForKey(kFavoritesKey);
    if (auto* favorites = stored.asArray()) {
        // Matched by path and file name together, as the stored order need not be the order of the
        // rows.
        const auto shown = std::find_if(favorites->begin(), favorites->end(), [&](const pf::Value& favorite) {
            return favorite["Path"].asString() && *favorite["Path"].asString() == item->path() &&
                   favorite["FileName"].asString() && *favorite["FileName"].asString() == item->fileName();
        });
        if (shown != favorites->end()) favorites->erase(shown);
        handler->setLocalObject(stored, kFavoritesKey);
    }
    auto& rows = sections_[isSingleSection() ? 0 : path.section];
    // In range, because itemAt() has already found an entry for this same path.
    const std::size_t gone = rows[std::size_t(path.row)];
    rows.erase(rows.begin() + path.row);
    list_->erase(list_->begin() + std::ptrdiff_t(gone));
    // Positions behind the erased entry move down by one, or their rows would show the next file.
    // With entry 2 erased, positions 0 and 4 become 0 and 3.
    for (auto& [section, positions] : sections_) {
        for (auto& position : positions) {
            if (position > gone) --position;
        }
    }
    // Keeps the rule of setFileList() that an empty list is held as none.
    if (list_->empty()) list_.reset();
    reload();
}

void FileBrowserDirectoryListingViewController::tableViewDidSelectRowAtIndexPath(pf::TableView& table,
                                                                                pf::IndexPath path) {
    const auto cell = std::dynamic_pointer_cast<FileBrowserDirectoryTableCell>(table.cellForRowAtIndexPath(path));
    // A selection that no finger on the cell made takes the row's item.
    const auto item = cell && pressed_.contains(cell.get()) ? takePressedItem(*cell) : itemAt(path);
    deselectLater(path);
    // A held touch has already been dealt with by tableViewCellDidHoldTouch(), so its lift must
    // not act again. A pressed item that has since left the list also ends here, and the row's new
    // item is not opened in its place.
    if ((cell && cell->getTouchWasHeld()) || !item || closed_) return;
    if (item->type() == kTypeFile || item->type() == kTypeApplication) {
        // Files and applications run after a delay that cleanup() can cancel; a folder is loaded
        // at once.
        runLater(kActionDelay, std::string(item->path()));
    } else if (item->type() == kTypeDirectory) {
        if (const auto browser = browser_.lock()) browser->loadDirectory(std::string(item->path()));
    }
}

void FileBrowserDirectoryListingViewController::deselectLater(pf::IndexPath path) {
    std::weak_ptr<FileBrowserDirectoryListingViewController> weak = sharedAs<FileBrowserDirectoryListingViewController>();
    // Queued under its own name, so cancelling a run or an icon load leaves it alone and the row
    // does not stay marked.
    pf::RunLoop::main().performAfter(kActionDelay, weak, kCallDeselect, [this, path] {
        tableView()->deselectRowAtIndexPath(path, true);
    });
}

void FileBrowserDirectoryListingViewController::runLater(pf::TimeInterval delay, const std::string& path) {
    std::weak_ptr<FileBrowserDirectoryListingViewController> weak = sharedAs<FileBrowserDirectoryListingViewController>();
    // The path is copied into the block, since the list it came from may be replaced before the
    // delay is over.
    pf::RunLoop::main().performAfter(delay, weak, kCallRun, [this, path] {
        if (const auto browser = browser_.lock()) browser->runProgram(path);
    });
}

// --- Icons -----------------------------------------------------------------------------------

void FileBrowserDirectoryListingViewController::requestIcon(std::string_view path, std::string_view iconFileName) {
    // A list still moving, or a finger lifting from it, after the browser closed asks for nothing.
    if (closed_ || path.empty() || iconFileName.empty() || imageStatus_.count(iconFileName)) return;
    // The computer sends the icon as a file of that name: one that could not be stored as one
    // file in the received-files directory is never asked for.
    if (!pf::FileUtil::isSafeFileName(iconFileName)) return;
    const auto handler = handler_.lock();
    // An icon already received needs no request: iconNamed() reads it when the row is drawn.
    if (!handler || handler->fileIconWithNameExists(std::string(iconFileName))) return;
    // Marked before asking, so redraws while the answer is on its way do not repeat the request.
    // The mark lasts until setFileList() clears the set.
    imageStatus_.emplace(iconFileName);
    handler->requestFileIconForPath(path, iconFileName);
}

void FileBrowserDirectoryListingViewController::loadVisibleIcons() {
    for (const auto& path : tableView()->indexPathsForVisibleRows()) {
        // The loading row has no entry, and folders need no icon of their own.
        const auto* item = entryAt(path);
        if (item && item->type() != kTypeDirectory) requestIcon(item->path(), item->iconFileName());
    }
}

void FileBrowserDirectoryListingViewController::scrollViewWillBeginDragging(pf::ScrollView&) {
    isUserScrolled_ = true;
    // Stays set until the next list, which moves icon requests from the drawing of rows to the
    // moments the table comes to rest.
    tableHasScrolled_ = true;
    // A finger that moves the list is not choosing a row, so a hold that still fires on one of
    // these cells is ignored.
    for (const auto& [cell, item] : pressed_) scrolledPresses_.insert(cell);
}

void FileBrowserDirectoryListingViewController::scrollViewDidEndDragging(pf::ScrollView&, bool willDecelerate) {
    isUserScrolled_ = false;
    // A list still gliding asks once it stops, in scrollViewDidEndDecelerating().
    if (!willDecelerate) loadVisibleIcons();
}

void FileBrowserDirectoryListingViewController::scrollViewDidEndDecelerating(pf::ScrollView&) {
    isUserScrolled_ = false;
    loadVisibleIcons();
}

void FileBrowserDirectoryListingViewController::scrollViewDidScroll(pf::ScrollView&) {
    if (isUserScrolled_) {
        // Marks presses recorded since the drag began as well. Returning here keeps the icon timer
        // from starting under a moving finger.
        for (const auto& [cell, item] : pressed_) scrolledPresses_.insert(cell);
        return;
    }
    // Every step without a finger restarts the wait, so the icons load once the list has been
    // still for kIconLoadDelay and not at each step.
    pf::RunLoop::main().cancelPerforms(this, kCallLoadIcons);
    std::weak_ptr<FileBrowserDirectoryListingViewController> weak = sharedAs<FileBrowserDirectoryListingViewController>();
    pf::RunLoop::main().performAfter(kIconLoadDelay, weak, kCallLoadIcons, [this] { loadVisibleIcons(); });
}

// --- Cells -----------------------------------------------------------------------------------

void FileBrowserDirectoryListingViewController::tableViewCellTouchBegan(FileBrowserDirectoryTableCell& cell,
                                                                        pf::IndexPath path) {
    // Presses are keyed by the cell's address and cells are reused, so a mark from an earlier
    // press would spoil this one.
    scrolledPresses_.erase(&cell);
    if (const auto item = itemAt(path)) {
        pressed_.insert_or_assign(&cell, *item);
    } else {
        // Without this, an item left from an earlier press on the same cell would be taken for the
        // one under the finger.
        pressed_.erase(&cell);
    }
}

void FileBrowserDirectoryListingViewController::tableViewCellDidHoldTouch(FileBrowserDirectoryTableCell& cell,
                                                                         pf::IndexPath path) {
    // Both records are used up before the checks, so a hold that is ignored leaves nothing for the
    // lift or the next press.
    const bool scrolled = scrolledPresses_.erase(&cell) > 0;
    const auto item = takePressedItem(cell);
    if (scrolled || closed_ || !item) return;
    // Holding a folder runs the folder itself; holding anything else runs the folder that contains
    // it.
    const std::string folder =
        item->type() == kTypeDirectory ? std::string(item->path()) : FileBrowserPath::containingFolder(item->path());
    deselectLater(path);
    runLater(kHoldRunDelay, folder);
}

std::optional<FileListEntry> FileBrowserDirectoryListingViewController::takePressedItem(
    const FileBrowserDirectoryTableCell& cell) {
    const auto found = pressed_.find(&cell);
    if (found == pressed_.end()) return std::nullopt;
    // Moved out first, since the erase destroys the stored entry.
    FileListEntry item = std::move(found->second);
    pressed_.erase(found);
    if (!list_) return std::nullopt;
    // Compared by path and type and not by row, because a new list may have put the item
    // elsewhere. One that is no longer listed gives nothing.
    const bool listed = std::any_of(list_->begin(), list_->end(), [&](const FileListEntry& entry) {
        return entry.path() == item.path() && entry.type() == item.type();
    });
    if (!listed) return std::nullopt;
    return item;
}

} // namespace trevlin
