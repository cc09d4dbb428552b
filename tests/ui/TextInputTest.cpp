/*
 * Types, deletes, pastes and completes text through the simulated keyboard, and checks what the
 * text field's delegate and observers are told. Each edit is first proposed to the delegate as a
 * range and a replacement; an accepted one changes the text and posts a notification. Further
 * tests follow the keyboard as the first responder changes: its frame notifications, the accessory
 * view above the keys, and alerts with fields that borrow it and give it back. Alerts are answered
 * by button title or dismissed from code, with their delegate calls logged in order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/values/Exception.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextField.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Records every proposed change; refuses those whose replacement is "x".
class Recorder : public TextFieldDelegate {
public:
    std::vector<std::string> changes;
    int returns = 0;
    // Recorded before the answer is given, so refused changes are listed too. The form is
    // location+length:replacement, so "1+1:alpha" puts "alpha" in place of one unit at 1.
    bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange r, const std::string& s) override {
        changes.push_back(std::to_string(r.location) + "+" + std::to_string(r.length) + ":" + s);
        return s != "x";
    }
    bool textFieldShouldReturn(TextField&) override {
        ++returns;
        return false;
    }
    // Refusing makes clear() return false and leave the text alone.
    bool textFieldShouldClear(TextField&) override { return false; }
};

class TextInput : public UiTest {
protected:
    TextInput() {
        field->setDelegate(recorder);
        window->addSubview(field);
        // Observes this one field, so text changes in an alert's fields are not counted.
        token = NotificationCenter::defaultCenter().addObserver(kTextFieldTextDidChangeNotification, field.get(),
                                                                [this](const Notification&) { ++changeNotes; });
    }
    // The observer captures this, so it must be gone before the fixture is.
    ~TextInput() override { NotificationCenter::defaultCenter().removeObserver(token); }

    std::shared_ptr<TextField> field = std::make_shared<TextField>(Rect{0, 60, 320, 150});
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    NotificationCenter::ObserverToken token;
    int changeNotes = 0;
};

TEST_F(TextInput, KeyboardEditsGoThroughTheDelegateAndNotify) {
    driver.tap({100, 100});  // a tap starts editing
    ASSERT_TRUE(field->isFirstResponder());
    field->setText(" ");     // silent
    // The text is " " with the cursor at 1, so "a" is proposed at 1 and "x" at 2. As "x" is
    // refused, the emoji is proposed at 2 as well; it takes two units, which puts "b" at 4.
    EXPECT_TRUE(driver.type("ax😀b"));
    auto& keyboard = Application::shared().keyboard();
    keyboard.deleteBackward();   // "b"
    keyboard.deleteBackward();   // the emoji: two UTF-16 units at once
    // Proposes a single character at 2, where the deleted emoji began.
    keyboard.dictate();
    keyboard.select(2, 0);       // the cursor right after "a"
    // The partial word is the "a" from 1 to the cursor at 2. The dictated character behind the
    // cursor stays.
    keyboard.complete("alpha");  // replaces the partial word before the cursor
    keyboard.pressReturn();
    EXPECT_EQ(recorder->changes, (std::vector<std::string>{"1+0:a", "2+0:x", "2+0:😀", "4+0:b", "4+1:", "2+2:",
                                                           "2+0:\xEF\xBF\xBC", "1+1:alpha"}));
    EXPECT_EQ(field->text(), " alpha\xEF\xBF\xBC");
    // Eight changes were proposed and "x" was refused, which leaves seven.
    EXPECT_EQ(changeNotes, 7);  // every accepted change, not the refused one nor setText
    EXPECT_EQ(recorder->returns, 1);
    EXPECT_FALSE(field->clear());  // the delegate keeps the text
    EXPECT_EQ(field->text(), " alpha\xEF\xBF\xBC");

    // A paste replaces the selection in one change.
    keyboard.select(1, 5);
    EXPECT_TRUE(keyboard.paste("beta gamma"));
    EXPECT_EQ(recorder->changes.back(), "1+5:beta gamma");
    EXPECT_EQ(field->text(), " beta gamma\xEF\xBF\xBC");
    // The cursor ends up behind the pasted text: 1 + 10 units = 11.
    EXPECT_EQ(field->selectedRange(), (TextRange{11, 0}));
}

TEST_F(TextInput, KeyboardNotificationsCarryTheFrameAndFollowTheFirstResponder) {
    std::vector<std::string> seen;
    Rect endFrame;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::ObserverToken> tokens;
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
                             kKeyboardDidHideNotification}) {
        // The name is captured by value because the loop variable changes with each round.
        // Everything else is captured by reference, so the observers must be removed before this
        // test returns.
        tokens.push_back(center.addObserver(name, nullptr, [&, name](const Notification& n) {
            seen.push_back(name);
            // Each notification overwrites the last frame, so the checks below see the one from
            // the latest show or hide.
            endFrame = Keyboard::frameFromUserInfo(n.userInfo);
        }));
    }
    auto accessory = std::make_shared<View>(Rect{0, 0, 375, 40});
    field->setInputAccessoryView(accessory);
    EXPECT_TRUE(field->becomeFirstResponder());
    // The reported frame covers keys and accessory together: 216 + 40 = 256 points, with its top
    // at 411.
    EXPECT_EQ(endFrame, (Rect{0, 667 - 216 - 40, 375, 256}));
    // The accessory stands on top of the keys, where a finger reaches it.
    EXPECT_EQ(accessory->superview(), window);
    EXPECT_EQ(accessory->frame(), (Rect{0, 667 - 216 - 40, 375, 40}));
    field->resignFirstResponder();
    // A hidden keyboard is reported just below the screen, whose height is 667.
    EXPECT_EQ(endFrame.origin.y, 667);
    EXPECT_EQ(accessory->superview(), nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                              kKeyboardWillHideNotification, kKeyboardDidHideNotification}));
    EXPECT_FALSE(driver.type("a"));  // nobody to type into
    for (auto t : tokens) center.removeObserver(t);
}

class AlertRecorder : public AlertViewDelegate {
public:
    std::string log;
    std::string typed;
    void didPresentAlertView(AlertView&) override { log += "presented "; }
    void alertViewClickedButtonAtIndex(AlertView& a, int i) override {
        log += "clicked" + std::to_string(i) + " ";
        // The fields are read while the click is being reported. The style is checked first
        // because asking for a field the alert does not have throws.
        typed = a.alertViewStyle() == AlertViewStyle::LoginAndPasswordInput
                    ? a.textFieldAtIndex(0)->text() + "/" + a.textFieldAtIndex(1)->text()
                    : "";
    }
    void alertViewDidDismissWithButtonIndex(AlertView&, int i) override { log += "dismissed" + std::to_string(i) + " "; }
};

TEST_F(TextInput, AlertWithLoginFieldsIsAnsweredByButtonTitle) {
    // Hides the fixture's recorder of the same name, which goes on serving the text field.
    auto recorder = std::make_shared<AlertRecorder>();
    auto alert = std::make_shared<AlertView>("Password", "Enter it", recorder, "Cancel", std::vector<std::string>{"Log In"});
    alert->setAlertViewStyle(AlertViewStyle::LoginAndPasswordInput);
    alert->show();
    EXPECT_EQ(Application::shared().visibleAlerts().size(), 1u);
    // Showing the alert puts the cursor into its first field, so the typing below needs no tap.
    EXPECT_TRUE(alert->textFieldAtIndex(0)->isFirstResponder());
    EXPECT_TRUE(alert->textFieldAtIndex(1)->isSecureTextEntry());
    EXPECT_THROW(alert->textFieldAtIndex(2), Exception);
    driver.type("ann");
    alert->textFieldAtIndex(1)->becomeFirstResponder();
    driver.type("pw");
    EXPECT_NE(driver.dump().find("AlertView title=\"Password\" message=\"Enter it\" buttons=[\"Cancel\", \"Log In\"]"),
              std::string::npos);

    // No button has this title, so the alert stays up and its delegate hears nothing.
    EXPECT_FALSE(driver.answerAlert("OK"));
    EXPECT_TRUE(driver.answerAlert("Log In"));
    // Cancel is button 0 and "Log In" is 1. The click is reported before the dismissal.
    EXPECT_EQ(recorder->log, "presented clicked1 dismissed1 ");
    EXPECT_EQ(recorder->typed, "ann/pw");
    EXPECT_TRUE(Application::shared().visibleAlerts().empty());
    // No field was being edited before the alert, so the keyboard goes away with it.
    EXPECT_FALSE(Application::shared().keyboard().isVisible());
}

TEST_F(TextInput, APromptHandsTheKeyboardBackToTheFieldThatHadIt) {
    ASSERT_TRUE(field->becomeFirstResponder());
    // This alert has no delegate; it must still be shown and answered.
    auto alert = std::make_shared<AlertView>("Password", "", std::weak_ptr<AlertViewDelegate>{}, "Cancel",
                                             std::vector<std::string>{"OK"});
    alert->setAlertViewStyle(AlertViewStyle::SecureTextInput);
    alert->show();
    ASSERT_TRUE(driver.type("pw"));
    EXPECT_EQ(alert->textFieldAtIndex(0)->text(), "pw");
    ASSERT_TRUE(driver.answerAlert("OK"));

    // Editing resumes without a tap, and the "pw" typed into the alert must not have reached this
    // field.
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(driver.type("a"));
    EXPECT_EQ(field->text(), "a");
}

TEST_F(TextInput, AlertStylesAndDismissalFromCode) {
    struct Case {
        AlertViewStyle style;
        // One entry for each field the style brings, telling whether its text is hidden; the
        // length doubles as the expected number of fields.
        std::vector<bool> secure;
    };
    const Case cases[] = {{AlertViewStyle::Default, {}},
                          {AlertViewStyle::SecureTextInput, {true}},
                          {AlertViewStyle::PlainTextInput, {false}},
                          {AlertViewStyle::LoginAndPasswordInput, {false, true}}};
    for (const auto& c : cases) {
        AlertView alert("", "", {}, "OK");
        alert.setAlertViewStyle(c.style);
        for (std::size_t i = 0; i < c.secure.size(); ++i) EXPECT_EQ(alert.textFieldAtIndex(i)->isSecureTextEntry(), c.secure[i]);
        // The first index past the last field must throw. For the default style, which has no
        // fields, that is index 0.
        EXPECT_THROW(alert.textFieldAtIndex(c.secure.size()), Exception);
    }

    auto recorder = std::make_shared<AlertRecorder>();
    auto alert = std::make_shared<AlertView>("", "Lost", recorder, "", std::vector<std::string>{"OK"});
    alert->setTag(99);
    // Without a cancel button its index is -1 and the other buttons count from 0.
    EXPECT_EQ(alert->cancelButtonIndex(), -1);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 0);
    alert->show();
    // The index given is passed on to the delegate unchanged, even though -1 is no button.
    alert->dismissWithClickedButtonIndex(-1, true);
    EXPECT_EQ(recorder->log, "presented dismissed-1 ");  // no click from code
}

} // namespace
} // namespace pf::test
