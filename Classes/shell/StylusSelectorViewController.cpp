/*
 * Lists the stylus types and saves the one tapped. The stored type is read once, at construction,
 * into stylusTypeID_; the cells compare themselves with that field, and a tap updates it, writes
 * it to the settings and reloads the table. Closing is left to the delegate. The introduction page
 * goes straight into the key window and comes down again through infoDidClose().
 */
#include "Classes/shell/StylusSelectorViewController.h"

#include "Classes/shell/ShellSettings.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace trevlin {

const std::vector<StylusSelectorViewController::Choice>& StylusSelectorViewController::choices() {
    // A row number indexes this list, but the type is what gets stored: row 1 stores 2 and row 2
    // stores 5. Rows can be reordered freely, while changing a type would orphan values already
    // saved.
    static const std::vector<Choice> list = {{"Touch", 0}, {"Quill Touch", 2}, {"Pencil", 5}};
    return list;
}

std::shared_ptr<StylusSelectorViewController> StylusSelectorViewController::create() {
    // The constructor is private, so make_shared cannot reach it. Going through here puts each
    // instance in a shared_ptr, which loadView() needs to hand out pointers to itself.
    return std::shared_ptr<StylusSelectorViewController>(new StylusSelectorViewController());
}

StylusSelectorViewController::StylusSelectorViewController()
    : stylusTypeID_(pf::UserDefaults::standardUserDefaults().integerForKey(ShellSettings::kStylusTypeID)) {}

void StylusSelectorViewController::loadView() {
    ViewController::loadView();
    const auto bounds = view()->bounds();
    const auto self = sharedAs<StylusSelectorViewController>();
    navBar_ = std::make_shared<pf::NavigationBar>(pf::Rect(0, 0, bounds.width(), pf::NavigationBar::kHeight));
    navigationItem().setTitle(kHeader);
    // The controller holds this item through its navigation item, so a strong capture would form a
    // cycle and keep both alive.
    navigationItem().setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
        pf::BarButtonSystemItem::Done, [weak = std::weak_ptr(self)](pf::BarButtonItem&) {
            if (auto alive = weak.lock()) alive->buttonDone();
        }));
    auto info = pf::Button::buttonWithType(pf::ButtonType::InfoDark);
    info->setFrame(pf::Rect(0, 0, 30, 30));
    info->setAccessibilityLabel(kInfoButtonLabel);
    info->addTarget(self, &StylusSelectorViewController::buttonStylusInfo, pf::ControlEventTouchUpInside);
    navigationItem().setLeftBarButtonItem(std::make_shared<pf::BarButtonItem>(info));
    // This bar belongs to the view and not to a navigation controller, so the item is shown by
    // hand, once its title and both buttons are set. The table then starts just below the bar.
    navBar_->showItem(navigationItem(), {}, {});
    view()->addSubview(navBar_);
    tableView_ = std::make_shared<pf::TableView>(
        pf::Rect(0, pf::NavigationBar::kHeight, bounds.width(), bounds.height() - pf::NavigationBar::kHeight),
        pf::TableViewStyle::Grouped);
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    view()->addSubview(tableView_);
}

void StylusSelectorViewController::buttonDone() {
    // The screen does not remove itself; with no delegate left, Done has no effect.
    if (auto d = delegate_.lock()) d->stylusTypeClosed();
}

void StylusSelectorViewController::buttonStylusInfo() { showIntroScreen(); }

void StylusSelectorViewController::showIntroScreen() {
    // A set tabletInfo_ means the page is up, so a second tap does not stack another one.
    if (tabletInfo_) return;
    const auto window = pf::Application::shared().keyWindow();
    if (!window) return;
    tabletInfo_ = TabletInfoViewController::create();
    // Delegate and handler are set before view() is first asked for, so they are in place when the
    // page's view is made.
    tabletInfo_->setDelegate(sharedAs<StylusSelectorViewController>());
    tabletInfo_->setProtocolHandler(handler_);
    tabletInfo_->view()->setFrame(pf::Screen::main().bounds());
    window->addSubview(tabletInfo_->view());
}

void StylusSelectorViewController::infoDidClose() {
    if (!tabletInfo_) return;
    tabletInfo_->view()->removeFromSuperview();
    // Dropping the pointer also lets showIntroScreen() open a new page.
    tabletInfo_.reset();
}

int StylusSelectorViewController::tableViewNumberOfRowsInSection(pf::TableView&, int) { return int(choices().size()); }

std::shared_ptr<pf::TableViewCell> StylusSelectorViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                                 pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
    if (path.row < 0 || path.row >= int(choices().size())) return cell;
    const Choice& choice = choices()[path.row];
    cell->textLabel()->setText(choice.title);
    cell->setAccessibilityLabel(choice.title);
    // None is set explicitly because a reused cell may still carry another row's check mark.
    cell->setAccessoryType(choice.type == stylusTypeID_ ? pf::TableViewCellAccessoryType::Checkmark
                                                        : pf::TableViewCellAccessoryType::None);
    return cell;
}

std::optional<pf::IndexPath> StylusSelectorViewController::tableViewWillSelectRowAtIndexPath(pf::TableView& table,
                                                                                             pf::IndexPath path) {
    if (path.row < 0 || path.row >= int(choices().size())) return path;
    stylusTypeID_ = choices()[path.row].type;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setInteger(stylusTypeID_, ShellSettings::kStylusTypeID);
    defaults.synchronize();
    // Must follow the change of stylusTypeID_: the cells are asked for again and compare with it,
    // which moves the check mark.
    table.reloadData();
    return path;
}

} // namespace trevlin
