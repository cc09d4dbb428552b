#pragma once
// The numeric keypad that replaces the system keyboard when the toolbar's number-pad button
// is chosen. Two faces of 26 keys: the numeric face (digits and keypad operators) and, while
// the toolbar's shift is selected, the navigation face (arrows, Home, End, Page Up/Down,
// Insert, Delete). Every key becomes a call on the hub (KeyBarDelegate, held weakly); Enter
// is its own: two taps within 0.2 s send "TAB", one sends "NUM_ENTER" 0.2 s later.
// Presented modally by the hub, portrait only. Main thread only.

#include <array>
#include <memory>
#include <string>

#include "Classes/roles/KeyBarDelegate.h"
#include "Classes/shell/NumberPadSurface.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class NumberPadViewController final : public pf::ViewController, public NumberPadSurface {
    struct Key {};

public:
    static constexpr std::size_t kButtonCount = 26;
    static constexpr double kButtonSpacingX = 4;
    static constexpr double kButtonSpacingY = 2;
    static constexpr double kButtonStartY = 42;
    static constexpr pf::TimeInterval kDoubleEnter = 0.2;
    static constexpr int kMacOS = 0;

    static std::shared_ptr<NumberPadViewController> create(std::weak_ptr<KeyBarDelegate> delegate);
    NumberPadViewController(Key, std::weak_ptr<KeyBarDelegate> delegate);
    ~NumberPadViewController() override;

    // --- NumberPadSurface
    std::shared_ptr<pf::ViewController> viewController() override { return sharedAs<pf::ViewController>(); }
    void setInputAccessory(std::shared_ptr<pf::View> toolbar) override;
    void setShiftOn(bool on) override { setToModifiedState(on); }
    void setKeyboardOS(int os) override { osTypeID_ = os; }

    void setToModifiedState(bool modified);
    bool modifiedState() const { return modifiedState_; }
    void removeInputAccessoryView();
    void updateView();
    unsigned supportedInterfaceOrientations() override;

    // The face on show and its buttons in layout order.
    const std::shared_ptr<pf::View>& faceView() const { return modifiedState_ ? numberpadView2_ : numberpadView1_; }
    const std::array<std::shared_ptr<pf::Button>, kButtonCount>& buttons() const {
        return modifiedState_ ? buttonArray2_ : buttonArray1_;
    }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void buildFace(std::shared_ptr<pf::View>& face, std::array<std::shared_ptr<pf::Button>, kButtonCount>& buttons,
                   bool navigation);
    void updateKeyboardView();
    void layoutButtons(const std::array<std::shared_ptr<pf::Button>, kButtonCount>& buttons);
    void keyTapped(std::size_t index, bool navigation);

    void extraKeyDown(const std::string& key);
    void sendKeyWithoutModifier(const std::string& key);
    void sendKeyWithOSModifier(const std::string& key);
    void enterKeyboardReturn();
    void sendEnterKey();
    // On the face the key was tapped on.
    void sendFaceKey(const std::string& key, bool navigation);

    const std::weak_ptr<KeyBarDelegate> delegate_;
    std::weak_ptr<pf::View> inputAccessoryView_;
    std::shared_ptr<pf::View> numberpadView1_;
    std::shared_ptr<pf::View> numberpadView2_;
    std::array<std::shared_ptr<pf::Button>, kButtonCount> buttonArray1_;
    std::array<std::shared_ptr<pf::Button>, kButtonCount> buttonArray2_;
    int osTypeID_ = kMacOS;
    bool modifiedState_ = false;
    bool pendingEnterKey_ = false;
};

} // namespace trevlin
