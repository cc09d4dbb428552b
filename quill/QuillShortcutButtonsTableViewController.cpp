/*
 * Fills a table with the shortcuts the stylus manager holds, ticks the one in `currentShortcut_`,
 * and hands a tapped one back to the manager. `setButtonNumber` has to run first: it loads the
 * button's present shortcut and decides which setter a tap calls. The list is fetched from the
 * manager on each call, so a row number means something only against the list as it is then.
 */
#include "quill/QuillShortcutButtonsTableViewController.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusManager.h"

namespace quill {

// Models 4 and 7 share a set of pictures: model 7 with button 2 gives "JTPP_Button_B".
std::optional<std::string> QuillShortcutButtonsTableViewController::headerImageName(std::uint32_t model,
                                                                                     unsigned buttonNumber) {
    const char* prefix = nullptr;
    switch (model) {
        case 2:
            prefix = "JT4";
            break;
        case 4:
        case 7:
            prefix = "JTPP";
            break;
        case 5:
            prefix = "Ink";
            break;
        default:
            return std::nullopt;
    }
    // Needed before the choice below, which would take any number but 1 for button B.
    if (buttonNumber != 1 && buttonNumber != 2) return std::nullopt;
    return std::string(prefix) + (buttonNumber == 1 ? "_Button_A" : "_Button_B");
}

// A number other than 1 or 2 leaves no shortcut ticked and the title as it was.
void QuillShortcutButtonsTableViewController::setButtonNumber(unsigned number) {
    buttonNumber_ = number;
    const auto manager = stylusManager();
    if (number == 1) {
        setTitle("Button A");
        currentShortcut_ = manager->button1Shortcut();
    } else if (number == 2) {
        setTitle("Button B");
        currentShortcut_ = manager->button2Shortcut();
    } else {
        currentShortcut_.reset();
    }
}

int QuillShortcutButtonsTableViewController::tableViewNumberOfRowsInSection(pf::TableView&, int) {
    return static_cast<int>(stylusManager()->shortcuts().size());
}

std::shared_ptr<pf::TableViewCell> QuillShortcutButtonsTableViewController::cellForRowAtIndexPath(pf::TableView& table,
                                                                                                  pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kQuillShortcutEntryCellIdentifier);
    // The table had no cell to reuse. A reused one still shows its former row, so text and
    // accessory are both set below, even to None.
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kQuillShortcutEntryCellIdentifier);
    const auto shortcuts = stylusManager()->shortcuts();
    const auto& shortcut = shortcuts.at(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(shortcut->descriptiveText());
    // Compares pointers, not contents: the tick needs the very object that is in the manager's
    // list.
    cell->setAccessoryType(shortcut == currentShortcut_ ? pf::TableViewCellAccessoryType::Checkmark
                                                        : pf::TableViewCellAccessoryType::None);
    return cell;
}

void QuillShortcutButtonsTableViewController::tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    const auto manager = stylusManager();
    const auto shortcuts = manager->shortcuts();
    currentShortcut_ = shortcuts.at(static_cast<std::size_t>(path.row));
    if (buttonNumber_ == 1) {
        manager->setButton1Shortcut(currentShortcut_);
    } else if (buttonNumber_ == 2) {
        manager->setButton2Shortcut(currentShortcut_);
    }
    // The row ticked before must lose its tick as well, so all rows are drawn again.
    table.reloadData();
}

std::shared_ptr<pf::View> QuillShortcutButtonsTableViewController::tableViewViewForHeaderInSection(pf::TableView& table,
                                                                                                   int) {
    const auto name = headerImageName(stylusManager()->stylusModel(), buttonNumber_);
    // The header keeps its height even without a picture.
    if (!name) return nullptr;
    auto container = std::make_shared<pf::View>(pf::Rect{{0, 0}, {table.bounds().size.width, kHeaderHeight}});
    auto picture = std::make_shared<pf::ImageView>(QuillSettingsStoryboard::imageInQuillTouchSDKNamed(*name));
    picture->sizeToFit();
    const pf::Size size = picture->bounds().size;
    // Centred vertically: a picture 100 high starts at (150 - 100) / 2 = 25.
    picture->setFrame({{kDefaultLeftMargin, (kHeaderHeight - size.height) / 2}, size});
    container->addSubview(picture);
    return container;
}

}  // namespace quill
