/*
 * Serves a fixed grid of cells, built once in the constructor, to the table and updates their
 * labels in place. viewDidLoad wires the switches, embeds the header and starts two observers;
 * viewWillAppear copies the manager's current values into the cells. A row tap leads to a segue or
 * an action, and prepareForSegue sets up the destination. Status changes end in
 * updateViewWithConnectionStatus, which refreshes this screen or swaps it out of the navigation
 * stack, and attemptInProgress_, driven by the header's delegate calls, holds that swap back.
 */
#include "quill/QuillConnectedViewController.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "quill/QuillSettingsAppearance.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusManager.h"

namespace quill {

namespace {

// Rows whose accessor reads detailTextLabel(), such as shortcutALabel() and writingStyleLabel(),
// have to be built with withDetail set.
std::shared_ptr<pf::TableViewCell> makeCell(const std::string& text, bool withDetail = false) {
    auto cell = std::make_shared<pf::TableViewCell>(
        withDetail ? pf::TableViewCellStyle::Value1 : pf::TableViewCellStyle::Default, "");
    cell->textLabel()->setText(text);
    return cell;
}

// The switch is shared: the cell shows it, while the controller keeps its own pointer to read and
// set it. Its right edge lies 16 points inside the cell, at 304 in a cell 320 wide, and the
// flexible left margin keeps that gap when the cell is resized. Selection is off because a tap on
// the row itself does nothing.
std::shared_ptr<pf::TableViewCell> switchCell(const std::string& text, const std::shared_ptr<pf::Switch>& toggle) {
    auto cell = makeCell(text);
    toggle->setAccessibilityLabel(text);
    toggle->setFrame({{cell->bounds().size.width - pf::Switch::kSize.width - 16, 6.5}, pf::Switch::kSize});
    toggle->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    cell->setSelectionStyle(pf::TableViewCellSelectionStyle::None);
    cell->contentView()->addSubview(toggle);
    return cell;
}

}  // namespace

QuillConnectedViewController::QuillConnectedViewController()
    : palmRejectionSwitch_(std::make_shared<pf::Switch>()), diagnosticsSwitch_(std::make_shared<pf::Switch>()) {
    // The outer order must follow the Section enum and the inner order the row numbers used in the
    // label accessors and in tableViewDidSelectRowAtIndexPath, because both serve as plain
    // indexes. The switches already exist here, as the initializer list makes them before this
    // body runs.
    cells_ = {
        {makeCell("Quill"), makeCell("Button A", true), makeCell("Button B", true)},
        {makeCell("Writing Style", true), switchCell("Palm Rejection", palmRejectionSwitch_)},
        {switchCell("Send Diagnostic Data", diagnosticsSwitch_)},
        {makeCell("Help"), makeCell("Privacy Policy")},
        {makeCell("Disconnect")},
    };
}

// The observers hold only weak pointers, so being registered does not keep the controller alive
// and this destructor gets to run.
QuillConnectedViewController::~QuillConnectedViewController() {
    for (const auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
}

// at() throws for a path outside the grid; a negative index becomes a huge unsigned one and throws
// as well.
std::shared_ptr<pf::TableViewCell> QuillConnectedViewController::staticCell(pf::IndexPath path) const {
    return cells_.at(static_cast<std::size_t>(path.section)).at(static_cast<std::size_t>(path.row));
}

std::shared_ptr<pf::Label> QuillConnectedViewController::penLabel() const { return staticCell({PenSection, 0})->textLabel(); }
std::shared_ptr<pf::Label> QuillConnectedViewController::shortcutALabel() const {
    return staticCell({PenSection, 1})->detailTextLabel();
}
std::shared_ptr<pf::Label> QuillConnectedViewController::shortcutBLabel() const {
    return staticCell({PenSection, 2})->detailTextLabel();
}
std::shared_ptr<pf::Label> QuillConnectedViewController::writingStyleLabel() const {
    return staticCell({PalmRejectionSection, 0})->detailTextLabel();
}
std::shared_ptr<pf::Label> QuillConnectedViewController::helpLabel() const { return staticCell({HelpSection, 0})->textLabel(); }
std::shared_ptr<pf::Label> QuillConnectedViewController::disconnectLabel() const {
    return staticCell({DisconnectSection, 0})->textLabel();
}

void QuillConnectedViewController::viewDidLoad() {
    const auto self = sharedAs<QuillConnectedViewController>();
    navigationItem().setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
        pf::BarButtonSystemItem::Cancel, pf::BarButtonItem::target(self, &QuillConnectedViewController::cancelButton)));
    QuillTableViewController::viewDidLoad();
    palmRejectionSwitch_->addTarget(self, &QuillConnectedViewController::palmRejectionSwitchChanged,
                                    pf::ControlEventValueChanged);
    diagnosticsSwitch_->addTarget(self, &QuillConnectedViewController::diagnosticsSwitchChanged,
                                  pf::ControlEventValueChanged);

    const auto table = tableView();
    auto header = std::make_shared<pf::View>(pf::Rect{{0, 0}, {table->bounds().size.width, 130}});
    table->setTableHeaderView(header);
    // The cast leaves pressToConnect_ null if the segue yields another kind of controller, hence
    // the test in viewWillAppear. The colours and the delegate of the header are set in
    // prepareForSegue.
    pressToConnect_ = std::dynamic_pointer_cast<QuillPressToConnectViewController>(
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillEmbedPressToConnectHeaderSegue, self, header));
    // kTopInset is 33 - 18, so the content starts 15 points down.
    table->setContentInset({kTopInset, 0, 0, 0});

    // The observers added below hear only later changes, so the present status is applied once by
    // hand.
    updateViewWithConnectionStatus(stylusManager()->connectionStatus());
    auto& center = pf::NotificationCenter::defaultCenter();
    // A strong pointer in the callbacks would let the notification center keep this controller
    // alive, and the destructor that removes the observers would never run.
    std::weak_ptr<QuillConnectedViewController> weak = self;
    observers_.push_back(center.addObserver(kQuillDidChangeConnectionStatusNotification, nullptr,
                                            [weak](const pf::Notification& note) {
                                                if (const auto screen = weak.lock())
                                                    screen->updateViewWithConnectionStatus(static_cast<std::uint32_t>(
                                                        note.userInfo["status"].integerValue()));
                                            }));
    observers_.push_back(center.addObserver(kQuillDidChangeStylusFriendlyNameNotification, nullptr,
                                            [weak](const pf::Notification& note) {
                                                const auto screen = weak.lock();
                                                const auto* name = note.userInfo["friendlyName"].asString();
                                                // A notification whose friendlyName is not a text
                                                // leaves the label as it was.
                                                if (screen && name) screen->penLabel()->setText(*name);
                                            }));
}

void QuillConnectedViewController::cancelButton(pf::BarButtonItem&) { cancelTapped(); }

// The values are read again on each appearance, so a shortcut or writing style chosen on a pushed
// screen shows on return. The embedded header is told of the appearance explicitly.
void QuillConnectedViewController::viewWillAppear(bool animated) {
    QuillTableViewController::viewWillAppear(animated);
    if (pressToConnect_) pressToConnect_->viewWillAppear(animated);
    const auto manager = stylusManager();
    palmRejectionSwitch_->setOn(manager->rejectMode());
    diagnosticsSwitch_->setOn(manager->reportDiagnosticData());
    penLabel()->setText(manager->stylusFriendlyName());
    if (const auto shortcut = manager->button1Shortcut()) shortcutALabel()->setText(shortcut->descriptiveText());
    if (const auto shortcut = manager->button2Shortcut()) shortcutBLabel()->setText(shortcut->descriptiveText());
    if (const auto name = quillWritingStyleName(manager->writingStyle())) writingStyleLabel()->setText(*name);
}

int QuillConnectedViewController::tableViewNumberOfRowsInSection(pf::TableView&, int section) {
    switch (section) {
        case PenSection:
            // One row for the pen plus one per button: a pen with one button shows "Quill" and
            // "Button A" only. The grid holds two button rows, so the count must not go above 2,
            // or staticCell() would throw for the extra row.
            return static_cast<int>(stylusManager()->stylusShortcutButtonCount()) + 1;
        case PalmRejectionSection:
            // Hiding the palm-rejection switch works by cutting the count to 1, which depends on
            // its row being the last in the section.
            return showPalmRejectionSwitch() ? static_cast<int>(cells_[PalmRejectionSection].size()) : 1;
        default:
            return static_cast<int>(cells_.at(static_cast<std::size_t>(section)).size());
    }
}

std::string QuillConnectedViewController::tableViewTitleForHeaderInSection(pf::TableView&, int section) {
    switch (section) {
        case PenSection:
            return "Quill";
        case PalmRejectionSection:
            return "Palm Rejection";
        case DiagnosticsSection:
            return "Diagnostics";
        case HelpSection:
            return "Help";
        default:
            return {};
    }
}

double QuillConnectedViewController::tableViewHeightForHeaderInSection(pf::TableView& table, int section) {
    // The height is derived from the title, so a section without one, here the disconnect section,
    // takes no header space.
    return tableViewTitleForHeaderInSection(table, section).empty() ? 0 : kHeaderHeight;
}

// The same cell objects are handed out each time instead of being reused between rows, so label
// texts and switch states survive a reload.
std::shared_ptr<pf::TableViewCell> QuillConnectedViewController::cellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) {
    return staticCell(path);
}

void QuillConnectedViewController::applyColorSchemeToCell(pf::TableViewCell& cell) {
    QuillTableViewController::applyColorSchemeToCell(cell);
    // The base class colours the cell first, so the disconnect row's own colour has to be set
    // after it to last. The row is recognised by its label object, not by its text.
    if (cell.textLabel() == disconnectLabel() && primaryColor()) disconnectLabel()->setTextColor(*primaryColor());
}

// The paths mirror the grid built in the constructor, so moving a row there means changing it here
// too. Rows not listed, such as the two switch rows, are only deselected.
void QuillConnectedViewController::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    const auto self = sharedAs<QuillConnectedViewController>();
    if (path == pf::IndexPath{PenSection, 0}) {
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillStylusDetailSegue, self);
    } else if (path == pf::IndexPath{PenSection, 1}) {
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillButtonAShortcutSettingsSegue, self);
    } else if (path == pf::IndexPath{PenSection, 2}) {
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillButtonBShortcutSettingsSegue, self);
    } else if (path == pf::IndexPath{PalmRejectionSection, 0}) {
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillWritingStyleSegue, self);
    } else if (path == pf::IndexPath{HelpSection, 0}) {
        helpTapped();
    } else if (path == pf::IndexPath{HelpSection, 1}) {
        privacyPolicyTapped();
    } else if (path == pf::IndexPath{DisconnectSection, 0}) {
        disconnectTapped();
    }
}

void QuillConnectedViewController::prepareForSegue(QuillStoryboardSegue& segue) {
    QuillTableViewController::prepareForSegue(segue);
    if (segue.identifier == kQuillButtonAShortcutSettingsSegue || segue.identifier == kQuillButtonBShortcutSettingsSegue) {
        if (auto chooser = std::dynamic_pointer_cast<QuillShortcutButtonsTableViewController>(segue.destination))
            chooser->setButtonNumber(segue.identifier == kQuillButtonAShortcutSettingsSegue ? 1 : 2);
    } else if (segue.identifier == kQuillEmbedPressToConnectHeaderSegue) {
        if (auto header = std::dynamic_pointer_cast<QuillPressToConnectViewController>(segue.destination)) {
            // Primary and secondary are exchanged on purpose: the header's primary colour is this
            // screen's secondary one, while its text takes this screen's primary. The delegate set
            // here is what keeps attemptInProgress_ up to date.
            header->setPrimaryColor(secondaryColor());
            header->setSecondaryColor(primaryColor());
            header->setTextColor(primaryColor());
            header->setDelegate(sharedAs<QuillConnectedViewController>());
        }
    }
}

// Any status other than connected counts as a lost pen, scanning and pairing included, unless an
// attempt is running. When connected, the table is reloaded because the number of button rows
// comes from the manager and may differ for this pen.
void QuillConnectedViewController::updateViewWithConnectionStatus(std::uint32_t status) {
    const auto manager = stylusManager();
    if (status == QuillConnectionStatusConnected) {
        helpLabel()->setText(manager->stylusModelFriendlyName() + " Help");
        penLabel()->setText(manager->stylusFriendlyName());
        tableView()->reloadData();
    } else if (!attemptInProgress_) {
        showDisconnectedScreen();
    }
}

// Puts the disconnected screen directly below this one and then pops down to it. A stack of root,
// this, chooser becomes root, disconnected, this, chooser, and two pops leave root, disconnected.
// Without a navigation controller, or when this screen is no longer in its stack, nothing changes.
void QuillConnectedViewController::showDisconnectedScreen() {
    const auto navigation = navigationController();
    if (!navigation) return;
    auto disconnected = QuillSettingsStoryboard::instantiateViewControllerWithIdentifier(kQuillDisconnectedIdentifier);
    if (auto* model = dynamic_cast<QuillModelController*>(disconnected.get())) model->copyModelElementsFromController(*this);
    auto stack = navigation->viewControllers();
    // Holding self also keeps this object alive while the pops below take it off the stack.
    const auto self = sharedAs<pf::ViewController>();
    const auto at = std::find(stack.begin(), stack.end(), self);
    if (at == stack.end()) return;
    stack.insert(at, disconnected);
    navigation->setViewControllers(stack, false);
    while (navigation->topViewController() && navigation->topViewController() != disconnected) {
        // A pop that removes nothing ends the loop, which could otherwise spin forever.
        if (!navigation->popViewController(true)) break;
    }
}

// Until the matching end call, a status other than connected leaves this screen in place.
void QuillConnectedViewController::pressToConnectControllerDidBeginConnectionAttempt(QuillPressToConnectViewController&) {
    attemptInProgress_ = true;
}

void QuillConnectedViewController::pressToConnectControllerDidEndConnectionAttempt(QuillPressToConnectViewController&) {
    attemptInProgress_ = false;
}

void QuillConnectedViewController::palmRejectionSwitchChanged() {
    const auto manager = stylusManager();
    // The comparison keeps a change event that already agrees with the manager from writing the
    // same value again.
    if (palmRejectionSwitch_->isOn() != manager->rejectMode()) manager->setRejectMode(palmRejectionSwitch_->isOn());
}

void QuillConnectedViewController::diagnosticsSwitchChanged() {
    const auto manager = stylusManager();
    if (diagnosticsSwitch_->isOn() != manager->reportDiagnosticData())
        manager->setReportDiagnosticData(diagnosticsSwitch_->isOn());
}

// Only the request is made here; the screen is replaced when the status change reaches
// updateViewWithConnectionStatus.
void QuillConnectedViewController::disconnectTapped() { stylusManager()->disconnectStylus(); }

void QuillConnectedViewController::helpTapped() { stylusManager()->launchHelpAndShowAlertOnError(true); }

void QuillConnectedViewController::cancelTapped() { dismissSettings(); }

void QuillConnectedViewController::privacyPolicyTapped() { pf::Application::shared().openURL(kQuillPrivacyPolicyURL); }

}  // namespace quill
