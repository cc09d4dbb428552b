/*
 * Gives the script runner commands that work the file browser, and builds the text line that says
 * what the browser lists. Everything starts from a weak pointer to the main view controller, which
 * is resolved again at every call, so a command run after the controller is gone answers with an
 * error. Row commands go through findRow, which turns a name into a row, scrolls to it and hands
 * back a screen point for the input driver. The text line and the #N numbering skip the same rows,
 * so a number counted in the line finds the same row until the list changes or scrolls.
 */
#include "apps/trevlin/host/FileBrowserCommands.h"

#include <charconv>
#include <optional>
#include <variant>

#include "Classes/modules/FileBrowserDirectoryListingHeaderViewController.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "Classes/shell/MainViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/NavigationBar.h"

namespace trevlin::host {

namespace {

// Null covers three cases alike: the controller is gone, nothing is presented, or something other
// than the file browser is presented. Callers therefore need a single check.
std::shared_ptr<FileBrowserViewController> browserOf(const std::weak_ptr<MainViewController>& hub) {
    const auto alive = hub.lock();
    if (!alive) return nullptr;
    return std::dynamic_pointer_cast<FileBrowserViewController>(alive->presentedViewController());
}

std::string trimmed(const std::string& text) {
    // Only spaces are stripped, not tabs. "  3 MB " has its first other character at 2 and its
    // last at 5, so four characters from 2 are kept: "3 MB". Text that is empty or all spaces
    // comes back empty.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string FileBrowserCommands::describe(const std::weak_ptr<MainViewController>& hub) {
    const auto browser = browserOf(hub);
    const auto top = browser ? browser->topListing() : nullptr;
    if (!top) return {};
    // A listing with no directory goes by its title.
    std::string line = top->getDirectory().empty() ? top->title() : top->getDirectory();
    line += ":";
    // Until the list has loaded, the line ends with the loading text and the rows are not read.
    if (!top->didLoadList()) return line + " " + FileBrowserDirectoryListingViewController::kLoadingText;
    const char* separator = " ";
    for (const auto& path : top->tableView()->indexPathsForVisibleRows()) {
        const auto item = top->itemAt(path);
        // A visible row without an item is left out and does not use up the separator. rowNamed
        // skips such rows too, and the two must stay in step for #N to match this line.
        if (!item) continue;
        line += separator + FileBrowserDirectoryListingViewController::titleOf(*item);
        const auto detail = trimmed(top->detailOf(*item));
        if (!detail.empty()) line += " (" + detail + ")";
        separator = ", ";
    }
    return line;
}

namespace {

// The top listing's row named by `which`: an item's title, or "#N", the N-th row the files
// line shows (from 1).
std::optional<pf::IndexPath> rowNamed(FileBrowserDirectoryListingViewController& top, const std::string& which) {
    // A lone "#" is looked up as a title; with more after it, the rest must be a number.
    if (which.size() < 2 || which[0] != '#') return top.indexPathOfItemTitled(which);
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(which.data() + 1, which.data() + which.size(), number);
    // The whole rest must be digits: "#3x" stops early, "#-1" does not parse, a number too large
    // sets ec, and "#0" is refused because counting starts at 1.
    if (ec != std::errc() || end != which.data() + which.size() || number == 0) return std::nullopt;
    std::size_t shown = 0;
    for (const auto& path : top.tableView()->indexPathsForVisibleRows()) {
        // The count moves only for rows with an item. If the first visible row has none, "#2" is
        // the third visible row.
        if (top.itemAt(path) && ++shown == number) return path;
    }
    return std::nullopt;
}

// Holds shared ownership of the listing, so the table that the path belongs to can still be used
// after findRow returns.
struct RowOnScreen {
    std::shared_ptr<FileBrowserDirectoryListingViewController> listing;
    pf::IndexPath path;
    pf::Point center;
};

// The row scrolled into view, as a person would flick it there before touching it; else the
// command's error.
std::variant<RowOnScreen, std::string> findRow(const std::weak_ptr<MainViewController>& hub, const std::string& command,
                                               const std::string& which) {
    const auto browser = browserOf(hub);
    const auto top = browser ? browser->topListing() : nullptr;
    if (!top) return command + ": the file browser is not shown";
    if (which.empty()) return command + ": which row? a name, or #N (the N-th row shown)";
    // The row is looked up before the scrolling below, because #N counts the rows visible now and
    // scrolling changes which those are.
    const auto path = rowNamed(*top, which);
    if (!path) return command + ": no row \"" + which + "\" in " + FileBrowserCommands::describe(hub);
    const auto table = top->tableView();
    table->scrollToRowAtIndexPath(*path, pf::TableViewScrollPosition::Middle, false);
    // The cell's place is read after this update, so that it reflects the scrolled table and not
    // the one before it.
    pf::Application::shared().updateDisplay();
    const auto cell = table->cellForRowAtIndexPath(*path);
    if (!cell) return command + ": the row \"" + which + "\" is not on screen";
    const pf::Rect onScreen = cell->convertRectToView(cell->bounds(), nullptr);
    return RowOnScreen{top, *path, {onScreen.midX(), onScreen.midY()}};
}

// The sort header's segment titled `title` ("Name", "Date", "Asc", "Desc"), at its centre on
// screen.
std::optional<pf::Point> sortSegment(const std::weak_ptr<MainViewController>& hub, const std::string& title) {
    const auto browser = browserOf(hub);
    const auto top = browser ? browser->topListing() : nullptr;
    const auto header = top ? top->header() : nullptr;
    if (!header) return std::nullopt;
    for (const auto& control : {header->sortTypeControl(), header->sortOrderControl()}) {
        // A missing control ends its loop at once and the search goes on with the other one.
        for (int i = 0; control && i < control->numberOfSegments(); ++i) {
            if (control->titleForSegmentAtIndex(i) != title) continue;
            const pf::Rect segment = control->convertRectToView(control->segmentRect(i), nullptr);
            return pf::Point{segment.midX(), segment.midY()};
        }
    }
    return std::nullopt;
}

} // namespace

// The commands copy the weak pointer but keep the driver by reference, so the driver must outlive
// every command stored in the runner.
void FileBrowserCommands::install(ScriptRunner& runner, pf::InputDriver& driver,
                                  std::weak_ptr<MainViewController> hub) {
    using Result = ScriptRunner::CommandResult;
    // "files Documents" would open the folder last shown, not Documents.
    runner.addCommand("files", [hub](const std::string& rest) -> Result {
        if (!rest.empty()) return {false, "files: takes nothing (open NAME goes into a folder), got: " + rest};
        const auto alive = hub.lock();
        if (!alive) return {false, "files: the app is gone"};
        alive->showFileBrowser();
        // The browser has to be presented by the time showFileBrowser returns; this does not wait
        // for it.
        if (!browserOf(hub)) return {false, "files: the file browser did not open"};
        return {};
    });
    runner.addCommand("open", [hub, &driver](const std::string& which) -> Result {
        auto row = findRow(hub, "open", which);
        if (auto* error = std::get_if<std::string>(&row)) return {false, *error};
        driver.tap(std::get<RowOnScreen>(row).center);
        return {};
    });
    runner.addCommand("hold-row", [hub, &driver](const std::string& which) -> Result {
        auto row = findRow(hub, "hold-row", which);
        if (auto* error = std::get_if<std::string>(&row)) return {false, *error};
        driver.longPress(std::get<RowOnScreen>(row).center, kRowHold);
        return {};
    });
    runner.addCommand("delete-row", [hub](const std::string& which) -> Result {
        auto row = findRow(hub, "delete-row", which);
        if (auto* error = std::get_if<std::string>(&row)) return {false, *error};
        // The swipe across the row and a tap on its red Delete button, in one.
        const auto& found = std::get<RowOnScreen>(row);
        // Works on the table directly and not through the driver, so the row's centre is not used
        // here.
        if (!found.listing->tableView()->commitDeletion(found.path)) {
            return {false, "delete-row: \"" + which + "\" cannot be deleted (only a favourite can)"};
        }
        // Brings the display up to date, so that the next command meets the table without the row.
        pf::Application::shared().updateDisplay();
        return {};
    });
    runner.addCommand("sort", [hub, &driver](const std::string& title) -> Result {
        const auto at = sortSegment(hub, title);
        if (!at) return {false, "sort: no sort segment \"" + title + "\" on screen (Name, Date, Asc, Desc)"};
        driver.tap(*at);
        return {};
    });
    runner.addCommand("back", [hub, &driver](const std::string& rest) -> Result {
        if (!rest.empty()) return {false, "back: takes nothing, got: " + rest};
        if (!browserOf(hub)) return {false, "back: the file browser is not shown"};
        if (!driver.press(pf::NavigationBar::kBackButtonLabel)) return {false, "back: there is no back button"};
        return {};
    });
}

} // namespace trevlin::host
