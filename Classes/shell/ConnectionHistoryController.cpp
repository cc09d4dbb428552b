/*
 * Shows a snapshot of the stored computer history and acts on the rows tapped or deleted.
 * loadView() builds the table and the bar, and viewDidLoad() then fills shown_ and connects the
 * table and buttons, so the views must exist by that time. Rows are looked up in shown_, while a
 * deletion is also carried over to a freshly read copy of the stored list. A tap on a row and the
 * closing button both end in close(), which leaves removing the screen to the delegate.
 */
#include "Classes/shell/ConnectionHistoryController.h"

#include <algorithm>

#include "Classes/connection/ClientSettings.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toolbar.h"

namespace trevlin {

namespace {

// Entry keys of the history, as the protocol handler writes them at login.
constexpr const char* kEntryName = "Name";
constexpr const char* kEntryMACAddress = "MACAddress";

// Gives an empty array if nothing is stored yet, so callers need no separate case for a first run.
pf::Array storedHistory() {
    return pf::UserDefaults::standardUserDefaults().arrayForKey(ClientSettings::kServerHistory).value_or(pf::Array{});
}

} // namespace

ConnectionHistoryController::ConnectionHistoryController(WakeOnLan wake) : wake_(std::move(wake)) {}

void ConnectionHistoryController::loadView() {
    const pf::Size screen = pf::Screen::main().bounds().size;
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, screen.width, screen.height});
    root->setBackgroundColor(pf::Color::white(1));
    tableView_ = std::make_shared<pf::TableView>(pf::Rect{0, 0, screen.width, screen.height - pf::Toolbar::kHeight});
    // The bar starts at the top and is moved to the bottom edge in viewDidLoad(); the table
    // already leaves its height free.
    bottomBar_ = std::make_shared<pf::Toolbar>(pf::Rect{0, 0, screen.width, pf::Toolbar::kHeight});
    const auto makeButton = [](const char* title, const char* label) {
        auto button = std::make_shared<pf::Button>(pf::Rect{0, 0, 70, 30});
        button->setTitle(title);
        button->setAccessibilityLabel(label);
        return button;
    };
    buttonEditOn_ = makeButton(kEditTitle, kEditButtonLabel);
    buttonDone_ = makeButton(kDoneTitle, kDoneButtonLabel);
    // The flexible space between them pushes the two buttons to opposite ends of the bar.
    bottomBar_->setItems({std::make_shared<pf::BarButtonItem>(buttonEditOn_),
                          std::make_shared<pf::BarButtonItem>(pf::BarButtonSystemItem::FlexibleSpace),
                          std::make_shared<pf::BarButtonItem>(buttonDone_)});
    // The screen that shows the history sets its height afterwards.
    tableView_->setAutoresizingMask(pf::AutoresizingFlexibleHeight | pf::AutoresizingFlexibleWidth);
    // A flexible top margin keeps the bar at the bottom edge when the view's height changes, while
    // the table takes up the difference.
    bottomBar_->setAutoresizingMask(pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleWidth);
    root->addSubview(tableView_);
    root->addSubview(bottomBar_);
    setView(root);
}

void ConnectionHistoryController::viewDidLoad() {
    // Read once, before the table gets its data source, so the first row count already matches the
    // entries.
    shown_ = storedHistory();
    auto self = sharedAs<ConnectionHistoryController>();
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    buttonEditOn_->addTarget(self, &ConnectionHistoryController::buttonEdit, pf::ControlEventTouchUpInside);
    buttonDone_->addTarget(self, &ConnectionHistoryController::buttonDone, pf::ControlEventTouchUpInside);
    pf::Rect bar = bottomBar_->frame();
    // In a view 480 high, a bar 44 high lands at 436.
    bar.origin.y = view()->frame().size.height - bar.size.height;
    bottomBar_->setFrame(bar);
}

void ConnectionHistoryController::buttonDone() { close(); }

void ConnectionHistoryController::buttonEdit() {
    // The state is read before it is flipped. The title names what the next tap will do: "Done" on
    // entering editing mode, "Edit" on leaving it.
    const bool editing = tableView_->isEditing();
    buttonEditOn_->setTitle(editing ? kEditTitle : kDoneTitle);
    tableView_->setEditing(!editing, true);
}

int ConnectionHistoryController::tableViewNumberOfRowsInSection(pf::TableView&, int) {
    return static_cast<int>(shown_.size());
}

std::shared_ptr<pf::TableViewCell> ConnectionHistoryController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                               pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
    const pf::Value* entry = shownEntry(path);
    // An entry without a text name still gets its row, only blank, so that row numbers and indexes
    // in shown_ stay in step.
    const std::string* name = entry ? (*entry)[kEntryName].asString() : nullptr;
    cell->textLabel()->setText(name ? *name : std::string{});
    cell->textLabel()->setTextColor(pf::Color::black());
    cell->setAccessibilityLabel(cell->textLabel()->text());
    return cell;
}

void ConnectionHistoryController::tableViewCommitEditingStyleForRowAtIndexPath(pf::TableView& table,
                                                                               pf::TableViewCellEditingStyle style,
                                                                               pf::IndexPath path) {
    const pf::Value* entry = shownEntry(path);
    if (style != pf::TableViewCellEditingStyle::Delete || !entry) return;
    // Read again rather than written from shown_, which would undo whatever a login has stored
    // since the screen opened.
    pf::Array history = storedHistory();
    bool removed = false;
    // An identical entry is looked for first, and just that one is removed. If "Den" was stored
    // again with a changed address, the comparison fails and the name decides instead.
    if (const auto stored = std::find(history.begin(), history.end(), *entry); stored != history.end()) {
        history.erase(stored);
        removed = true;
    } else if (const std::string* name = (*entry)[kEntryName].asString()) {
        // A login since rewrote the computer's entry, which it keeps one of by name.
        removed = std::erase_if(history, [name](const pf::Value& e) {
                      const std::string* other = e[kEntryName].asString();
                      return other && *other == *name;
                  }) > 0;
    }
    // If neither search found the entry, it is already gone from the store and nothing is written;
    // the row still disappears below.
    if (removed) {
        auto defaults = pf::UserDefaults::standardUserDefaults();
        defaults.setObject(std::move(history), ClientSettings::kServerHistory);
        defaults.synchronize();
    }
    // Comes last, because `entry` and `name` point into shown_ and the erase would leave them
    // dangling. shownEntry() has already checked that the row is in range.
    shown_.erase(shown_.begin() + path.row);
    table.reloadData();
}

void ConnectionHistoryController::tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) {
    // An entry without a text address sends no packet, yet the screen closes all the same.
    if (const pf::Value* entry = shownEntry(path)) {
        // Only this computer, by its address alone, whatever the auto-wake setting says.
        if (const std::string* mac = (*entry)[kEntryMACAddress].asString()) wake_.wakeAddress(*mac);
    }
    close();
}

// Returns null for a row outside the list. The pointer leads into shown_ and holds only until that
// array changes.
const pf::Value* ConnectionHistoryController::shownEntry(pf::IndexPath path) const {
    if (path.row < 0 || path.row >= static_cast<int>(shown_.size())) return nullptr;
    return &shown_[static_cast<std::size_t>(path.row)];
}

void ConnectionHistoryController::close() {
    if (auto delegate = delegate_.lock()) delegate->closeConnectionHistory();
}

} // namespace trevlin
