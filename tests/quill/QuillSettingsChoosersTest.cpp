// The choosers and the pen's details driven by a finger and the keyboard against a facade of
// the test's own: the shortcut chooser of a button, the writing-style chooser, the pen's
// name, and the battery gauge's drawing.
#include <gtest/gtest.h>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/values/Text.h"
#include "quill/QuillBatteryView.h"
#include "quill/QuillBatteryViewController.h"
#include "quill/QuillConnectedViewController.h"
#include "quill/QuillSettingsAppearance.h"
#include "quill/QuillShortcutButtonsTableViewController.h"
#include "quill/QuillStylusDetailTableViewController.h"
#include "quill/QuillWritingStyleViewController.h"
#include "tests/quill/QuillSettingsFixture.h"

namespace quill {
namespace {

// Adds a finger's tap on any view and a look at a table's checkmarks to the settings fixture,
// which supplies the manager, the store and the window.
class QuillSettingsChoosersTest : public test::QuillSettingsFixture {
protected:
    // Lays the screen out first so the view's frame is current, then converts to window
    // coordinates, which is what converting to a null view means and what the driver taps in.
    void tapCenter(const std::shared_ptr<pf::View>& view) {
        app->updateDisplay();
        driver.tap(view->convertRectToView(view->bounds(), nullptr).center());
    }
    // Returns the titles in row order, so no checkmark or two of them fail a comparison as surely
    // as a wrong one. Rows for which the table has no cell are skipped.
    std::vector<std::string> checked(pf::TableView& table) {
        std::vector<std::string> out;
        for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
            const auto cell = table.cellForRowAtIndexPath({0, row});
            if (cell && cell->accessoryType() == pf::TableViewCellAccessoryType::Checkmark)
                out.push_back(cell->textLabel()->text());
        }
        return out;
    }
};

// Both buttons start on the same shortcut, so a choice that spilled over from B to A would show as
// a change of A.
TEST_F(QuillSettingsChoosersTest, ChoosingAShortcutForButtonBLeavesButtonAAndMovesTheCheckmarkAtOnce) {
    const auto undo = shortcut("Undo", "undo");
    const auto erase = shortcut("Erase", "erase");
    shortcut("Redo", "redo");
    manager->setButton1Shortcut(undo);
    manager->setButton2Shortcut(undo);
    setStatus(3);
    const auto connected = show<QuillConnectedViewController>(kQuillConnectionAndSettingsIdentifier);
    ASSERT_TRUE(connected);
    // Set before the segue, because the chooser is expected to take its color over from the screen
    // it came from.
    connected->setPrimaryColor(pf::Color{1, 0, 1, 1});
    const auto chooser = std::dynamic_pointer_cast<QuillShortcutButtonsTableViewController>(
        QuillSettingsStoryboard::performSegueWithIdentifier(kQuillButtonBShortcutSettingsSegue, connected));
    ASSERT_TRUE(chooser);
    // Gives the push time to finish before the navigation stack and the rows are looked at.
    driver.wait(0.5);
    ASSERT_EQ(navigation->topViewController(), chooser);
    EXPECT_EQ(chooser->buttonNumber(), 2u);
    EXPECT_EQ(chooser->title(), "Button B");
    EXPECT_EQ(chooser->primaryColor(), (pf::Color{1, 0, 1, 1}));
    auto& table = *chooser->tableView();
    app->updateDisplay();
    EXPECT_EQ(checked(table), std::vector<std::string>{"Undo"});

    // Row 1 is "Erase", the second shortcut registered. The choice must reach the manager, the
    // stored key and the checkmark, and the checkmark is read with no display pass in between.
    tapCenter(table.cellForRowAtIndexPath({0, 1}));
    EXPECT_EQ(manager->button2Shortcut(), erase);
    EXPECT_EQ(manager->button1Shortcut(), undo);
    EXPECT_EQ(store->button2Key(), "erase");
    EXPECT_EQ(store->button1Key(), "undo");
    EXPECT_EQ(checked(table), std::vector<std::string>{"Erase"});
    EXPECT_FALSE(table.indexPathForSelectedRow());

    // A number that belongs to no button gives no shortcut instead of falling back to A or B.
    chooser->setButtonNumber(7);
    EXPECT_FALSE(chooser->currentShortcut());
}

TEST_F(QuillSettingsChoosersTest, TheShortcutHeaderPictureByModelAndButton) {
    struct Case {
        std::uint32_t model;
        unsigned button;
        const char* picture;
    };
    // Models 4 and 7 share one picture family. The last case pairs a model that has pictures with
    // a button that does not exist, and that also gives none.
    for (const auto& c : {Case{2, 1, "JT4_Button_A"}, Case{4, 2, "JTPP_Button_B"}, Case{7, 1, "JTPP_Button_A"},
                          Case{5, 2, "Ink_Button_B"}, Case{3, 1, nullptr}, Case{6, 2, nullptr}, Case{0, 1, nullptr},
                          Case{2, 3, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.model) + " " + std::to_string(c.button));
        const auto name = QuillShortcutButtonsTableViewController::headerImageName(c.model, c.button);
        EXPECT_EQ(name.has_value(), c.picture != nullptr);
        // Skips the cases without a picture, and keeps a name that is wrongly missing, already
        // reported above, from being dereferenced.
        if (!c.picture || !name) continue;
        EXPECT_EQ(*name, c.picture);
        EXPECT_TRUE(QuillSettingsStoryboard::imageInQuillTouchSDKNamed(*name)) << "in the resource bundle";
    }
    const auto chooser = show<QuillShortcutButtonsTableViewController>(kQuillShortcutButtonsIdentifier);
    chooser->setButtonNumber(1);
    EXPECT_FALSE(chooser->tableViewViewForHeaderInSection(*chooser->tableView(), 0)) << "no pen model known";
    // The height stays 150 even when there is no header view to fill it.
    EXPECT_EQ(chooser->tableViewHeightForHeaderInSection(*chooser->tableView(), 0), 150);
}

TEST_F(QuillSettingsChoosersTest, TappingAWritingStyleSelectsItAloneAndSetsIt) {
    manager->setWritingStyle(4);
    const auto chooser = show<QuillWritingStyleViewController>(kQuillWritingStyleIdentifier);
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->title(), "Writing Style");
    EXPECT_EQ(chooser->selectedView(), chooser->selectionViewForStyle(4));
    // Styles run from 0 to 5, and one past them has no view. The loop below stays in that range
    // and can use each view without a check.
    EXPECT_FALSE(chooser->selectionViewForStyle(6));

    tapCenter(chooser->selectionViewForStyle(2));
    EXPECT_EQ(manager->writingStyle(), 2u);
    EXPECT_EQ(store->writingStyle(), 2u);
    // Goes through every style, so the earlier choice, 4, is also seen to lose its selection and
    // its tint.
    for (std::uint64_t style = 0; style < 6; ++style) {
        SCOPED_TRACE(style);
        const auto view = chooser->selectionViewForStyle(style);
        EXPECT_EQ(view->selected(), style == 2);
        EXPECT_EQ(view->tintColor(), style == 2 ? quillPrimaryColor() : quillSeparatorColor());
    }

    // Lines at the middle and the thirds of the laid-out view, shortened at each end by 4% of
    // the larger of its width and height.
    const pf::Size size = chooser->view()->bounds().size;
    ASSERT_GT(size.height, size.width);
    const double inset = 0.04 * size.height;
    const auto& vertical = *chooser->verticalSeparatorView();
    // The position is the line's starting end and the path carries its length, so the inset
    // appears once here and twice in the length.
    EXPECT_EQ(vertical.position(), (pf::Point{size.width / 2, inset}));
    EXPECT_DOUBLE_EQ(vertical.path().rect.size.height, size.height - 2 * inset);
    const auto& top = *chooser->topHorizontalSeparatorView();
    EXPECT_DOUBLE_EQ(top.position().x, inset);
    EXPECT_DOUBLE_EQ(top.position().y, size.height / 3);
    EXPECT_DOUBLE_EQ(top.path().rect.size.width, size.width - 2 * inset);
    EXPECT_DOUBLE_EQ(chooser->bottomHorizontalSeparatorView()->position().y, size.height * 2 / 3);
    EXPECT_EQ(vertical.fillColor(), quillSeparatorColor());
    EXPECT_EQ(chooser->view()->backgroundColor(), quillSecondaryColor());
}

// The limit is counted in UTF-16 units of the text that would result, not in bytes or in typed
// characters.
TEST_F(QuillSettingsChoosersTest, APenNameTakesAtMostThirtyTwoCharacters) {
    const auto details = show<QuillStylusDetailTableViewController>(kQuillStylusDetailIdentifier);
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->navigationItem().rightBarButtonItem()) << "no pen that stores a name";
    const auto& field = details->stylusNameTextField();
    EXPECT_FALSE(field->isEnabled());
    ASSERT_TRUE(details->tableView()->cellForRowAtIndexPath({1, 0})) << "the model's row is shown";
    // Editing is switched on directly, since without a pen that stores a name there is no bar
    // button to tap. The field is enabled and takes the focus together with it.
    details->setEditing(true, false);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->textColor(), pf::Color::black());

    const std::string name32(32, 'q');
    // The sum that decides is the present length, less the part replaced, plus the new text.
    // Replacing everything gives 32 and passes; inserting one gives 33 and is refused; 32 - 1 + 1
    // passes although the letter takes two bytes; inserting two units gives 34 and is refused.
    EXPECT_TRUE(field->replaceCharacters({0, pf::utf16Length(field->text())}, name32));
    EXPECT_FALSE(field->replaceCharacters({32, 0}, "x")) << "a 33rd character";
    EXPECT_TRUE(field->replaceCharacters({31, 1}, "\xc3\xa9")) << "replacing one keeps 32";
    EXPECT_FALSE(field->replaceCharacters({0, 0}, "\xf0\x9f\x96\x8a")) << "two UTF-16 units";
    // Refused edits must leave the text as it was, not cut to fit.
    EXPECT_EQ(pf::utf16Length(field->text()), 32u);

    details->setEditing(false, false);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(field->textColor(), details->modelNameLabel()->textColor());
    EXPECT_EQ(field->textColor(), quillDetailTextColor());
}

// The bar starts at x = 2 and is 22 wide when full, so level 96 ends at 2 + 0.96 * 22 = 23.12. The
// cases sit on both sides of each limit: the slanted end begins at 95, and red at 20.
TEST_F(QuillSettingsChoosersTest, TheBatteryDrawing) {
    const pf::Color green = quillColor(99, 211, 113), red = quillColor(239, 58, 71);
    struct Case {
        std::uint32_t level;
        double right;  // of the bar, 2 + level / 100 * 22
        // How far the bar's lower right corner lies to the left of the upper right one; 0 makes
        // the end upright.
        double slant;
        pf::Color color;
    };
    QuillBatteryView gauge;
    EXPECT_EQ(gauge.intrinsicContentSize(), (pf::Size{29, 14}));
    gauge.setStylusConnected(true);
    for (const auto& c : {Case{100, 24, 0, green}, Case{96, 23.12, 0, green}, Case{95, 22.9, 3, green},
                          Case{21, 6.62, 3, green}, Case{20, 6.4, 3, red}, Case{0, 2, 3, red}}) {
        SCOPED_TRACE(c.level);
        gauge.setBatteryLevel(c.level);
        // The gauge is in no window, so it is drawn by a direct call, and the shapes are read back
        // from its record of the last drawing.
        gauge.drawRect(gauge.bounds());
        const auto& drawing = gauge.lastDrawing();
        EXPECT_TRUE(drawing.outlineDrawn);
        // Asserted because the four corners are indexed below, clockwise from the upper left.
        ASSERT_EQ(drawing.level.size(), 4u);
        EXPECT_EQ(drawing.level[0], (pf::Point{2, 2}));
        EXPECT_NEAR(drawing.level[1].x, c.right, 1e-9);
        EXPECT_NEAR(drawing.level[2].x, c.right - c.slant, 1e-9);
        EXPECT_EQ(drawing.level[2].y, 12);
        EXPECT_EQ(drawing.level[3], (pf::Point{2, 12}));
        EXPECT_EQ(drawing.levelColor, c.color);
        EXPECT_TRUE(drawing.cross.empty());
    }
    // The level is set while still connected, so the test shows that the loss of the pen alone
    // removes the bar.
    gauge.setBatteryLevel(80);
    gauge.setStylusConnected(false);
    gauge.drawRect(gauge.bounds());
    EXPECT_TRUE(gauge.lastDrawing().level.empty()) << "a cross whatever the last level";
    ASSERT_EQ(gauge.lastDrawing().cross.size(), 2u);
    // The two diagonals cross at (13, 7), the middle of a full bar that spans 2 to 24 and 2 to 12.
    EXPECT_EQ(gauge.lastDrawing().cross[0], (std::pair<pf::Point, pf::Point>{{9, 3}, {17, 11}}));
    EXPECT_EQ(gauge.lastDrawing().cross[1], (std::pair<pf::Point, pf::Point>{{9, 11}, {17, 3}}));
}

TEST_F(QuillSettingsChoosersTest, TheGaugeFollowsTheStatusAndTheBatteryLevel) {
    const auto holder = show<QuillBatteryViewController>(kQuillBatteryIdentifier);
    ASSERT_TRUE(holder);
    const auto& gauge = *holder->batteryView();
    EXPECT_FALSE(gauge.stylusConnected());
    setStatus(3);
    EXPECT_TRUE(gauge.stylusConnected());
    // Calls the manager's own battery callback, with no stylus object behind it, to show that the
    // level alone travels on to the gauge.
    manager->quillStylusBatteryLevelUpdate(nullptr, 42);
    EXPECT_EQ(gauge.batteryLevel(), 42u);
    app->updateDisplay();
    EXPECT_EQ(gauge.lastDrawing().level.size(), 4u);
    setStatus(4);
    // The record changes only when the gauge is drawn, so a display pass has to follow the status
    // change before the cross can be seen.
    app->updateDisplay();
    EXPECT_EQ(gauge.lastDrawing().cross.size(), 2u);
}

}  // namespace
}  // namespace quill
