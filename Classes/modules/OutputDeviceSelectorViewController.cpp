/*
 * Turns raw lists of device texts into a table under a Cancel button and reports what the user
 * taps. setDevices fills devices_ and reloads the table, which asks back for the row count and the
 * cells; row n shows devices_[n]. A tap on a row or on Cancel is only passed to the delegate, and
 * nothing here dismisses the screen. Once the delegate is gone, both taps do nothing.
 */
#include "Classes/modules/OutputDeviceSelectorViewController.h"

#include <strings.h>

#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewCell.h"

namespace trevlin {

namespace {

constexpr double kBarHeight = 44;

} // namespace

std::shared_ptr<OutputDeviceSelectorViewController> OutputDeviceSelectorViewController::create() {
    return std::make_shared<OutputDeviceSelectorViewController>(Key{});
}

// Letter case is ignored, so "video" and "VIDEO" both get the screen icon; any other text, even an
// empty one, gets the speaker.
const char* OutputDeviceSelectorViewController::iconNameForType(const std::string& type) {
    return ::strcasecmp(type.c_str(), "VIDEO") == 0 ? kVideoIcon : kSpeakerIcon;
}

void OutputDeviceSelectorViewController::loadView() {
    const pf::Rect screen = pf::Screen::main().bounds();
    auto root = std::make_shared<pf::View>(screen);
    root->setBackgroundColor(pf::Color::black());
    cancelButton_ = std::make_shared<pf::Button>(pf::Rect{0, 0, 80, kBarHeight});
    cancelButton_->setAccessibilityLabel(kCancelLabel);
    cancelButton_->setTitle(kCancelLabel);
    // The picker owns the button and the button keeps the action, so a strong pointer captured
    // there would form a cycle and keep the picker alive.
    const std::weak_ptr<OutputDeviceSelectorViewController> weak = sharedAs<OutputDeviceSelectorViewController>();
    cancelButton_->addAction(
        [weak] {
            if (const auto self = weak.lock()) self->cancel();
        },
        pf::ControlEventTouchUpInside, this);
    tableView_ = std::make_shared<pf::TableView>(pf::Rect{0, kBarHeight, screen.width(), screen.height() - kBarHeight});
    tableView_->setDataSource(weak);
    tableView_->setTableDelegate(sharedAs<OutputDeviceSelectorViewController>());
    root->addSubview(cancelButton_);
    root->addSubview(tableView_);
    setView(root);
}

void OutputDeviceSelectorViewController::setDevices(const std::vector<std::vector<std::string>>& devices) {
    devices_.clear();
    for (const auto& item : devices) {
        // Texts past the third are ignored. Skipped items leave no gap: if the second of three is
        // too short, the third becomes row 1.
        if (item.size() >= 3) devices_.push_back({item[0], item[1], item[2]});
    }
    // Called for its side effect: tableView_ is null until loadView has run, and devices may
    // arrive before the picker is presented.
    view();
    tableView_->reloadData();
}

void OutputDeviceSelectorViewController::cancel() {
    if (const auto delegate = delegate_.lock()) delegate->closeOutputDeviceSelector();
}

int OutputDeviceSelectorViewController::tableViewNumberOfRowsInSection(pf::TableView&, int) {
    return static_cast<int>(devices_.size());
}

std::shared_ptr<pf::TableViewCell> OutputDeviceSelectorViewController::tableViewCellForRowAtIndexPath(
    pf::TableView& table, pf::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<pf::TableViewCell>(pf::TableViewCellStyle::Default, kCellIdentifier);
    const Device& device = devices_.at(static_cast<std::size_t>(path.row));
    // A reused cell still carries its former row's content, so text, icon and both labels are set
    // each time.
    cell->textLabel()->setText(device.name);
    cell->setAccessibilityLabel(device.name);
    const char* icon = iconNameForType(device.type);
    cell->imageView()->setImage(pf::Image::named(icon, pf::Screen::main().scale()));
    cell->imageView()->setAccessibilityLabel(icon);
    return cell;
}

void OutputDeviceSelectorViewController::tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) {
    if (path.row < 0 || static_cast<std::size_t>(path.row) >= devices_.size()) return;
    // A copy, because the delegate gets references to these strings and may replace the list or
    // release the picker during the call.
    const Device device = devices_[static_cast<std::size_t>(path.row)];
    if (const auto delegate = delegate_.lock()) delegate->selectOutputDeviceByName(device.name, device.source, device.type);
}

} // namespace trevlin
