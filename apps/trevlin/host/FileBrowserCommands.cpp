#include "apps/trevlin/host/FileBrowserCommands.h"

#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "Classes/shell/MainViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/NavigationBar.h"

namespace trevlin::host {

namespace {

std::shared_ptr<FileBrowserViewController> browserOf(const std::weak_ptr<MainViewController>& hub) {
    const auto alive = hub.lock();
    if (!alive) return nullptr;
    return std::dynamic_pointer_cast<FileBrowserViewController>(alive->presentedViewController());
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string FileBrowserCommands::describe(const std::weak_ptr<MainViewController>& hub) {
    const auto browser = browserOf(hub);
    const auto top = browser ? browser->topListing() : nullptr;
    if (!top) return {};
    std::string line = top->getDirectory().empty() ? top->title() : top->getDirectory();
    line += ":";
    if (!top->didLoadList()) return line + " " + FileBrowserDirectoryListingViewController::kLoadingText;
    const char* separator = " ";
    for (const auto& path : top->tableView()->indexPathsForVisibleRows()) {
        const auto item = top->itemAt(path);
        if (!item) continue;
        line += separator + FileBrowserDirectoryListingViewController::titleOf(*item);
        const auto detail = trimmed(top->detailOf(*item));
        if (!detail.empty()) line += " (" + detail + ")";
        separator = ", ";
    }
    return line;
}

void FileBrowserCommands::install(ScriptRunner& runner, pf::InputDriver& driver,
                                  std::weak_ptr<MainViewController> hub) {
    runner.addCommand("files", [hub](const std::string&) -> ScriptRunner::CommandResult {
        const auto alive = hub.lock();
        if (!alive) return {false, "files: the app is gone"};
        alive->showFileBrowser();
        if (!browserOf(hub)) return {false, "files: the file browser did not open"};
        return {};
    });
    runner.addCommand("open", [hub, &driver](const std::string& name) -> ScriptRunner::CommandResult {
        const auto browser = browserOf(hub);
        const auto top = browser ? browser->topListing() : nullptr;
        if (!top) return {false, "open: the file browser is not shown"};
        const auto path = top->indexPathOfItemTitled(name);
        if (!path) return {false, "open: no row \"" + name + "\" in " + describe(hub)};
        const auto table = top->tableView();
        // As a person would flick it into view before tapping it.
        table->scrollToRowAtIndexPath(*path, pf::TableViewScrollPosition::Middle, false);
        pf::Application::shared().updateDisplay();
        const auto cell = table->cellForRowAtIndexPath(*path);
        if (!cell) return {false, "open: the row \"" + name + "\" is not on screen"};
        const pf::Rect onScreen = cell->convertRectToView(cell->bounds(), nullptr);
        driver.tap({onScreen.midX(), onScreen.midY()});
        return {};
    });
    runner.addCommand("back", [hub, &driver](const std::string&) -> ScriptRunner::CommandResult {
        if (!browserOf(hub)) return {false, "back: the file browser is not shown"};
        if (!driver.press(pf::NavigationBar::kBackButtonLabel)) return {false, "back: there is no back button"};
        return {};
    });
}

} // namespace trevlin::host
