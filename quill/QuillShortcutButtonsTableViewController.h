#pragma once
// The shortcut chooser of one pen button: one row per shortcut the host offered, a checkmark
// on the button's current one; a choice goes to the facade at once. The header shows the
// button on the connected pen's model. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quill/QuillShortcut.h"
#include "quill/QuillTableViewController.h"

namespace quill {

class QuillShortcutButtonsTableViewController final : public QuillTableViewController {
public:
    static constexpr double kHeaderHeight = 150;

    // The header picture's name for a pen model and button; nothing where there is none.
    static std::optional<std::string> headerImageName(std::uint32_t model, unsigned buttonNumber);

    unsigned buttonNumber() const { return buttonNumber_; }
    void setButtonNumber(unsigned number);
    const std::shared_ptr<QuillShortcut>& currentShortcut() const { return currentShortcut_; }

    int tableViewNumberOfRowsInSection(pf::TableView& table, int section) override;
    double tableViewHeightForHeaderInSection(pf::TableView&, int) override { return kHeaderHeight; }
    std::shared_ptr<pf::View> tableViewViewForHeaderInSection(pf::TableView& table, int section) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

protected:
    std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

private:
    unsigned buttonNumber_ = 0;
    std::shared_ptr<QuillShortcut> currentShortcut_;
};

}  // namespace quill
