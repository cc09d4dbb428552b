/*
 * Builds the pen's detail screen from fixed cells made once in the constructor, fills them from
 * the manager when the view loads, and lets the user rename the pen. The Edit button toggles
 * setEditing, which opens or closes the name field; when the edit ends, textFieldDidEndEditing
 * sends the name to the manager. Labels are found by their place in cells_, so the getters and the
 * cell order belong together.
 */
#include "quill/QuillStylusDetailTableViewController.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/values/Text.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusManager.h"

namespace quill {

namespace {

// The empty reuse identifier fits because cells_ keeps each cell for the screen's life and none is
// recycled.
std::shared_ptr<pf::TableViewCell> factCell(const std::string& title) {
    auto cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Value1, "");
    cell->textLabel()->setText(title);
    cell->setSelectionStyle(pf::TableViewCellSelectionStyle::None);
    return cell;
}

std::shared_ptr<pf::TableViewCell> holding(const std::string& title, const std::shared_ptr<pf::View>& content) {
    auto cell = factCell(title);
    cell->contentView()->addSubview(content);
    return cell;
}

}  // namespace

// The cells exist from construction on, so the label getters work before viewDidLoad.
QuillStylusDetailTableViewController::QuillStylusDetailTableViewController()
    : stylusNameTextField_(std::make_shared<pf::TextField>(pf::Rect{{16, 7}, {220, 30}})),
      batteryContainer_(std::make_shared<pf::View>(pf::Rect{{16, 15}, QuillBatteryView::kIntrinsicSize})) {
    stylusNameTextField_->setEnabled(false);
    cells_ = {
        {holding("", stylusNameTextField_), holding("Battery", batteryContainer_)},
        {factCell("Model"), factCell("Serial Number"), factCell("Firmware Version"), factCell("Hardware Version")},
    };
}

// Section 1 holds the fact cells in the order model, serial number, firmware, hardware; reordering
// them in the constructor means changing the indexes in these getters.
std::shared_ptr<pf::Label> QuillStylusDetailTableViewController::modelNameLabel() const { return cells_[1][0]->detailTextLabel(); }
std::shared_ptr<pf::Label> QuillStylusDetailTableViewController::serialNumberLabel() const {
    return cells_[1][1]->detailTextLabel();
}
std::shared_ptr<pf::Label> QuillStylusDetailTableViewController::firmwareVersionLabel() const {
    return cells_[1][2]->detailTextLabel();
}
std::shared_ptr<pf::Label> QuillStylusDetailTableViewController::hardwareVersionLabel() const {
    return cells_[1][3]->detailTextLabel();
}

std::string QuillStylusDetailTableViewController::tableViewTitleForHeaderInSection(pf::TableView&, int section) {
    return section == 0 ? "Quill" : "Details";
}

void QuillStylusDetailTableViewController::viewDidLoad() {
    QuillTableViewController::viewDidLoad();
    const auto self = sharedAs<QuillStylusDetailTableViewController>();
    const auto manager = stylusManager();
    if (manager->stylusSupportsFriendlyName()) {
        // The navigation item keeps the button's closure, and a strong pointer in it would keep
        // the screen alive through its own button.
        std::weak_ptr<QuillStylusDetailTableViewController> weak = self;
        navigationItem().setRightBarButtonItem(
            std::make_shared<pf::BarButtonItem>(pf::BarButtonSystemItem::Edit, [weak](pf::BarButtonItem& item) {
                const auto screen = weak.lock();
                if (!screen) return;
                screen->setEditing(!screen->isEditing(), true);
                item.setTitle(screen->isEditing() ? "Done" : "Edit");
            }));
    }
    stylusNameTextField_->setDelegate(self);
    stylusNameTextField_->setText(manager->stylusFriendlyName());
    modelNameLabel()->setText(manager->stylusModelFriendlyName());
    serialNumberLabel()->setText(manager->serialNumber());
    firmwareVersionLabel()->setText(manager->firmwareVersion());
    hardwareVersionLabel()->setText(manager->hardwareVersion());
    // The cast leaves battery_ null if the segue yields some other controller.
    battery_ = std::dynamic_pointer_cast<QuillBatteryViewController>(
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillEmbedBatterySegue, self, batteryContainer_));
}

void QuillStylusDetailTableViewController::setEditing(bool editing, bool) {
    editing_ = editing;
    // Enabled before it is made first responder, because a disabled field cannot take the
    // keyboard.
    stylusNameTextField_->setEnabled(editing);
    if (editing) {
        stylusNameTextField_->becomeFirstResponder();
        stylusNameTextField_->setTextColor(pf::Color::black());
    } else {
        stylusNameTextField_->resignFirstResponder();
        stylusNameTextField_->setTextColor(modelNameLabel()->textColor());
    }
}

void QuillStylusDetailTableViewController::updateViewWithAppearanceSettings() {
    QuillTableViewController::updateViewWithAppearanceSettings();
    // Follows the same colour rule as setEditing, so an appearance change during an edit does not
    // undo the black text.
    if (editing_) {
        stylusNameTextField_->setTextColor(pf::Color::black());
    } else if (const auto color = detailTextColor()) {
        stylusNameTextField_->setTextColor(*color);
    }
}

bool QuillStylusDetailTableViewController::textFieldShouldChangeCharactersInRangeReplacementString(
    pf::TextField& field, pf::TextRange range, const std::string& replacement) {
    // Length after the edit, in UTF-16 units: 30 units with 3 replaced by 5 gives 32 and is
    // allowed, by 6 gives 33 and is refused. A character outside the basic plane counts as 2.
    const std::size_t length = pf::utf16Length(field.text()) - range.length + pf::utf16Length(replacement);
    return length <= kMaximumNameLength;
}

void QuillStylusDetailTableViewController::textFieldDidEndEditing(pf::TextField& field) {
    const auto manager = stylusManager();
    manager->setStylusFriendlyName(field.text());
    // The pen refuses a name longer than its field in UTF-8 (32 characters can take more):
    // the field then shows the name the pen kept, not the one typed.
    if (manager->stylusSupportsFriendlyName()) field.setText(manager->stylusFriendlyName());
}

}  // namespace quill
