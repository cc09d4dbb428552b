/*
 * Declares a table screen whose rows are served straight from a grid of ready-made cells, outer
 * index section, inner index row. The same object acts as the name field's delegate, limiting what
 * is typed and saving it when editing ends, while the label getters reach into the grid so that
 * the values can be filled in.
 */
#pragma once
// The pen's details: its name (editable on pens that store one; at most 32 characters),
// battery, model, serial number and firmware and hardware versions. Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "quill/QuillBatteryViewController.h"
#include "quill/QuillTableViewController.h"

namespace quill {

class QuillStylusDetailTableViewController final : public QuillTableViewController, public pf::TextFieldDelegate {
public:
    // Counted in UTF-16 units, not bytes, so a name within it can still be too long for the pen.
    static constexpr std::size_t kMaximumNameLength = 32;

    QuillStylusDetailTableViewController();

    void viewDidLoad() override;
    void updateViewWithAppearanceSettings() override;

    int numberOfSectionsInTableView(pf::TableView&) override { return static_cast<int>(cells_.size()); }
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override {
        // at() throws on a section outside the grid instead of reading past its end.
        return static_cast<int>(cells_.at(static_cast<std::size_t>(section)).size());
    }
    std::string tableViewTitleForHeaderInSection(pf::TableView&, int section) override;
    pf::TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(pf::TableView&, pf::IndexPath) override {
        // No delete or insert controls on the rows: editing here concerns only the name field.
        return pf::TableViewCellEditingStyle::None;
    }

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    bool textFieldShouldChangeCharactersInRangeReplacementString(pf::TextField& field, pf::TextRange range,
                                                                 const std::string& replacement) override;
    void textFieldDidEndEditing(pf::TextField& field) override;

    const std::shared_ptr<pf::TextField>& stylusNameTextField() const { return stylusNameTextField_; }
    std::shared_ptr<pf::Label> modelNameLabel() const;
    std::shared_ptr<pf::Label> serialNumberLabel() const;
    std::shared_ptr<pf::Label> firmwareVersionLabel() const;
    std::shared_ptr<pf::Label> hardwareVersionLabel() const;
    // Null until viewDidLoad has run the embed segue.
    const std::shared_ptr<QuillBatteryViewController>& battery() const { return battery_; }

protected:
    std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) override {
        return cells_.at(static_cast<std::size_t>(path.section)).at(static_cast<std::size_t>(path.row));
    }

private:
    std::shared_ptr<pf::TextField> stylusNameTextField_;
    std::shared_ptr<pf::View> batteryContainer_;
    std::shared_ptr<QuillBatteryViewController> battery_;
    // Section and row counts follow from its shape, so a new cell needs no change in the table
    // methods.
    std::vector<std::vector<std::shared_ptr<pf::TableViewCell>>> cells_;
    bool editing_ = false;
};

}  // namespace quill
