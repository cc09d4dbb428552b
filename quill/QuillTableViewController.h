#pragma once
// Base of the table settings screens: what QuillViewController does, plus the table's
// colours, its section headers (the title in upper case in the header text colour) and
// footers, and the colour scheme every cell passes through. Subclasses give their cells
// through cellForRowAtIndexPath(). Main thread only.

#include <memory>

#include "platform/ui/TableViewController.h"
#include "quill/QuillModelController.h"

namespace quill {

class QuillTableViewController : public pf::TableViewController, public QuillModelController {
public:
    static constexpr double kDefaultLeftMargin = 16;

    explicit QuillTableViewController(pf::TableViewStyle style = pf::TableViewStyle::Grouped)
        : pf::TableViewController(style) {}

    pf::ViewController& modelViewController() override { return *this; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateViewWithAppearanceSettings() override;

    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) final;
    std::shared_ptr<pf::View> tableViewViewForHeaderInSection(pf::TableView& table, int section) override;
    std::shared_ptr<pf::View> tableViewViewForFooterInSection(pf::TableView& table, int section) override;

    // Labels, switches, tint, background and selected background in the screen's colours.
    virtual void applyColorSchemeToCell(pf::TableViewCell& cell);

protected:
    virtual std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) = 0;
    // The header and footer heights the table asks for, the table's own where negative.
    double headerHeight(pf::TableView& table, int section);
    double footerHeight(pf::TableView& table, int section);
};

}  // namespace quill
