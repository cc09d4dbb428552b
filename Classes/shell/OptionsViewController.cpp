/*
 * Presents the app's stored settings as a grouped table of switches, sliders and one stylus
 * button, all described by the static table(). create() makes one lasting control for each row and
 * fills it from the user defaults, before any view exists; the cells merely borrow these controls.
 * The user's changes stay in the controls until viewWillDisappear writes them all back. The stylus
 * type goes another way: its button opens a selector over the screen, and its title is read again
 * from the defaults when that closes.
 */
#include "Classes/shell/OptionsViewController.h"

#include <cmath>

#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/Utils.h"
#include "Classes/shell/ShellSettings.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"

namespace trevlin {

namespace {

using C = OptionsViewController::Control;

pf::UserDefaults store() { return pf::UserDefaults::standardUserDefaults(); }

// An empty minimum means every system. A hidden row still has its control, which is loaded and
// saved like the others.
bool shown(const OptionsViewController::Row& row) {
    return !*row.minimumSystem || Utils::isiOSAtLeastVersion(row.minimumSystem);
}

} // namespace

// A row gives title, key, control, the switch's state when the key is absent, the slider's range
// and the lowest system. Keys must be unique, as the controls are looked up by them. A new switch
// needs only its row, but a new slider also needs its own line in loadSettings, or saving would
// store a value that was never loaded.
const std::vector<OptionsViewController::Section>& OptionsViewController::table() {
    using S = ShellSettings;
    // ProximitySensorOn shows off when absent: the motion pointer reads an absent key as off.
    static const std::vector<Section> sections = {
        {"Mouse",
         {{"Force Vertical", S::kForceVertical, C::Switch, false},
          {"Sound", S::kSoundOn, C::Switch, true},
          {"Tap Click", S::kTapClickOn, C::Switch, true},
          {"Drag Lock", S::kDragLockOn, C::Switch, false},
          {"Pinch To Zoom", S::kPinchToZoomOn, C::Switch, true},
          {"Left Handed", S::kLeftHandOn, C::Switch, false},
          {"Natural Scroll", S::kScrollDirectionNatural, C::Switch, false},
          {"Frequency", S::kSampleFrequency, C::Slider, false, double(S::kMinSampleFrequency),
           double(S::kMaxSampleFrequency)},
          {"3 Finger Swipe", S::kThreeFingerSwipe, C::Switch, false}}},
        {"Keyboard",
         {{"Key Buffer", S::kKeyBuffer, C::Switch, false},
          {"Enable Shake To Hide", S::kShakeToHideKeyboardOn, C::Switch, true}}},
        {"Misc",
         {{"Sleep", S::kSleepOn, C::Switch, true},
          {"Stay Connected", S::kStayConnectedOn, C::Switch, false},
          {"Proximity Sensor", S::kProximitySensorOn, C::Switch, false},
          {"Auto-wake Server", ClientSettings::kAutoWakeServerOn, C::Switch, true},
          {"Call interrupts media", S::kMediaInterruptOn, C::Switch, true},
          {"Use UDP for mouse", ClientSettings::kUseUDP, C::Switch, false},
          {"Use volume buttons", S::kUseHardwareVolumeOn, C::Switch, true, 0, 0, "5.0.0"}}},
        {"Clipboard",
         {{"Sync", S::kClipboardSyncOn, C::Switch, true},
          {"Notifications", S::kClipboardAlertsOn, C::Switch, true}}},
        {"Tablet",
         {{"Stylus", S::kStylusTypeID, C::Stylus},
          {"Min Pressure", S::kStylusMinPressure, C::Slider, false, 0, 100}}},
    };
    return sections;
}

// Null for a number without a name, such as 3; the caller then leaves the button's title as it
// was.
const char* OptionsViewController::stylusTitle(std::int64_t type) {
    switch (type) {
    case 0: return "Touch";
    case 1: return "Jaja";
    case 2: return "Quill";
    case 5: return "Pencil";
    default: return nullptr;
    }
}

// The controls are made after construction because the stylus button takes a shared pointer to the
// controller, which needs an owner to exist first. Loading comes last: it looks the controls up
// with at(), which throws for a missing key.
std::shared_ptr<OptionsViewController> OptionsViewController::create() {
    std::shared_ptr<OptionsViewController> controller(new OptionsViewController());
    controller->makeControls();
    controller->loadSettings();
    return controller;
}

void OptionsViewController::makeControls() {
    // The screen's width, since the controller's own view is not loaded yet.
    const double width = pf::Screen::main().bounds().width();
    for (const auto& section : table()) {
        for (const auto& row : section.rows) {
            std::shared_ptr<pf::View> control;
            if (row.control == C::Switch) {
                auto s = std::make_shared<pf::Switch>();
                switches_[row.key] = s;
                control = s;
            } else if (row.control == C::Slider) {
                auto s = std::make_shared<pf::Slider>(pf::Rect(kSliderX, 10, width - kSliderX, 27));
                s->setMinimumValue(row.minimum);
                s->setMaximumValue(row.maximum);
                sliders_[row.key] = s;
                control = s;
            } else {
                stylusType_ = pf::Button::buttonWithType(pf::ButtonType::System);
                stylusType_->setFrame(pf::Rect(198, 5, 94, 34));
                stylusType_->setTitle(kNoStylusTitle);
                stylusType_->addTarget(sharedAs<OptionsViewController>(), &OptionsViewController::stylusTypeClicked,
                                       pf::ControlEventTouchUpInside);
                control = stylusType_;
            }
            // The mark by which a reused cell finds and drops the control of its former row.
            control->setTag(kControlTag);
            control->setAccessibilityLabel(row.title);
        }
    }
}

void OptionsViewController::loadSettings() {
    const auto defaults = store();
    for (const auto& section : table()) {
        for (const auto& row : section.rows) {
            if (row.control == C::Switch) {
                // Absence is tested apart from the value, so that a missing key is not taken for a
                // stored off. Sound without a key shows on; with a stored false it shows off.
                const bool absent = !defaults.stringForKey(row.key);
                switches_.at(row.key)->setOn(absent ? row.onWhenAbsent : defaults.boolForKey(row.key));
            }
        }
    }
    // The value the app samples at, which is also what it assumes when the key is absent.
    sliders_.at(ShellSettings::kSampleFrequency)->setValue(double(ShellSettings::sampleFrequency(defaults)));
    sliders_.at(ShellSettings::kStylusMinPressure)
        ->setValue(double(defaults.integerForKey(ShellSettings::kStylusMinPressure)));
    setStylusButton();
}

// Writes every slider and switch, touched or not, so a default that was only assumed becomes a
// stored value after the first visit. The stylus type is not among them.
void OptionsViewController::saveSettings() {
    auto defaults = store();
    for (const auto& [key, control] : sliders_) {
        // Sliders move in fractions but the settings are whole numbers: 42.9 is stored as 42.
        defaults.setInteger(static_cast<std::int64_t>(std::trunc(control->value())), key);
    }
    for (const auto& [key, control] : switches_) defaults.setBool(control->isOn(), key);
    defaults.synchronize();
}

// A missing key counts as type 0, "Touch". With an unknown type the button keeps its present
// title, which at first is kNoStylusTitle.
void OptionsViewController::setStylusButton() {
    const auto defaults = store();
    const auto type = defaults.objectForKey(ShellSettings::kStylusTypeID).isNil()
                          ? 0
                          : defaults.integerForKey(ShellSettings::kStylusTypeID);
    if (const char* title = stylusTitle(type)) stylusType_->setTitle(title);
}

void OptionsViewController::stylusTypeClicked() {
    // The pointer is set exactly while the selector is open, so a second tap does not stack
    // another one on top.
    if (stylusSelector_) return;
    stylusSelector_ = StylusSelectorViewController::create();
    stylusSelector_->setDelegate(sharedAs<OptionsViewController>());
    stylusSelector_->setProtocolHandler(handler_);
    // Over the options tab and part of it: another tab hides it, and it is there again on return.
    stylusSelector_->view()->setFrame(view()->bounds());
    view()->addSubview(stylusSelector_->view());
}

void OptionsViewController::stylusTypeClosed() {
    if (!stylusSelector_) return;
    stylusSelector_->view()->removeFromSuperview();
    // Dropping the selector is what lets the button open a new one.
    stylusSelector_.reset();
    setStylusButton();
}

// Nothing is saved here: that waits for viewWillDisappear, so leaving the screen another way saves
// as well.
void OptionsViewController::buttonDone() {
    if (auto d = delegate_.lock()) d->doneClicked();
}

// Null for a key that has no switch, unlike controlFor, where a missing key throws.
std::shared_ptr<pf::Switch> OptionsViewController::switchFor(const std::string& key) const {
    const auto it = switches_.find(key);
    return it == switches_.end() ? nullptr : it->second;
}

std::shared_ptr<pf::Slider> OptionsViewController::sliderFor(const std::string& key) const {
    const auto it = sliders_.find(key);
    return it == sliders_.end() ? nullptr : it->second;
}

// Row numbers in the table view count only the rows shown on this system, so the row count and the
// cells must both come from here. Misc has seven rows, but below 5.0.0 it shows six. A section out
// of range gives an empty list.
std::vector<const OptionsViewController::Row*> OptionsViewController::visibleRows(int section) const {
    std::vector<const Row*> rows;
    if (section < 0 || section >= int(table().size())) return rows;
    for (const auto& row : table()[section].rows) {
        // Points into the static table, so the pointer stays valid after the list is gone.
        if (shown(row)) rows.push_back(&row);
    }
    return rows;
}

// Hands out the row's one lasting control, not a copy; its state therefore survives scrolling and
// cell reuse, and saveSettings can read it with no cell on screen.
std::shared_ptr<pf::View> OptionsViewController::controlFor(const Row& row) const {
    if (row.control == C::Switch) return switches_.at(row.key);
    if (row.control == C::Slider) return sliders_.at(row.key);
    return stylusType_;
}

void OptionsViewController::loadView() {
    ViewController::loadView();
    const auto bounds = view()->bounds();
    navBar_ = std::make_shared<pf::NavigationBar>(pf::Rect(0, 0, bounds.width(), pf::NavigationBar::kHeight));
    view()->addSubview(navBar_);
    tableView_ = std::make_shared<pf::TableView>(
        pf::Rect(0, pf::NavigationBar::kHeight, bounds.width(), bounds.height() - pf::NavigationBar::kHeight),
        pf::TableViewStyle::Grouped);
    view()->addSubview(tableView_);
}

void OptionsViewController::viewDidLoad() {
    navigationItem().setTitle(kTitle);
    const auto self = sharedAs<OptionsViewController>();
    navigationItem().setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
        pf::BarButtonSystemItem::Done, [weak = std::weak_ptr(self)](pf::BarButtonItem&) {
            if (auto alive = weak.lock()) alive->buttonDone();
        }));
    // Shown once the title and the Done button are in place.
    navBar_->showItem(navigationItem(), {}, {});
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    // Comes after the data source is set, since the rows are asked from it.
    tableView_->reloadData();
}

void OptionsViewController::viewWillDisappear(bool) { saveSettings(); }

int OptionsViewController::numberOfSectionsInTableView(pf::TableView&) { return int(table().size()); }

int OptionsViewController::tableViewNumberOfRowsInSection(pf::TableView&, int section) {
    return int(visibleRows(section).size());
}

std::string OptionsViewController::tableViewTitleForHeaderInSection(pf::TableView&, int section) {
    return section >= 0 && section < int(table().size()) ? table()[section].header : "";
}

std::shared_ptr<pf::TableViewCell> OptionsViewController::tableViewCellForRowAtIndexPath(pf::TableView& table,
                                                                                          pf::IndexPath path) {
    // All rows share one identifier, so a cell may come back from any section; text and control
    // have to be set anew each time.
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) {
        cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
        cell->setSelectionStyle(pf::TableViewCellSelectionStyle::None);
    }
    // A reused cell may still hold another row's control.
    while (auto old = cell->contentView()->viewWithTag(kControlTag)) old->removeFromSuperview();
    const auto rows = visibleRows(path.section);
    // A path outside the shown rows gets a cell without a control.
    if (path.row < 0 || path.row >= int(rows.size())) return cell;
    const Row& row = *rows[path.row];
    cell->textLabel()->setText(row.title);
    cell->setAccessoryView(controlFor(row));
    return cell;
}

} // namespace trevlin
