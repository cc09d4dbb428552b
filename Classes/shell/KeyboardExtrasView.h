#pragma once
// The 40-point toolbar above every keyboard surface. On the left: the four sticky modifier
// keys (shift, CTRL, OPT, ALT) or, with the remote panel selected, the five module buttons;
// on the right the selector of the keyboard surface. It sends nothing itself: the held
// modifiers are read through getModifierString() and its buttons call the hub (delegate) or
// the module holder (remote delegate), both held weakly. The modifier state is the selected
// state of the key buttons. Main thread only.

#include <array>
#include <memory>
#include <string>

#include "Classes/shell/KeyboardToolbar.h"
#include "Classes/shell/ToolbarSelectorView.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace trevlin {

class KeyboardExtrasView final : public pf::View, public KeyboardToolbar {
public:
    // The selector's buttons, in order.
    enum Selector { kAlpha = 0, kFunction = 1, kNumber = 2, kRemote = 3 };
    enum Modifier { kShift = 0, kCtrl = 1, kOpt = 2, kAlt = 3 };
    enum RemoteKey { kMediaKey = 0, kWebKey = 1, kPresentationKey = 2, kTabletKey = 3, kHomeKey = 4 };

    static constexpr double kKeyWidth = 27;
    static constexpr double kKeyWidthHorizontal = 33;
    static constexpr double kKeyHeight = 33;
    static constexpr double kKeySpacing = 5;
    static constexpr double kStartX = 2;
    static constexpr pf::TimeInterval kLongPress = 1.5;
    static constexpr int kWindowsOS = 1;

    static std::shared_ptr<KeyboardExtrasView> create(pf::Rect frame);
    explicit KeyboardExtrasView(pf::Rect frame);

    void setDelegate(std::weak_ptr<KeyboardToolbarHost> delegate) { delegate_ = std::move(delegate); }

    // --- KeyboardToolbar
    std::shared_ptr<pf::View> view() override { return sharedAs<pf::View>(); }
    std::string getModifierString() const override { return getModifierStringIncludeShift(true); }
    std::string getModifierStringIncludeShift(bool includeShift) const override;
    bool isShiftOn() const override { return isShiftDown(); }
    bool isModifierDown() const override;
    void setKeyboardOS(int os) override { setOSID(os); }
    void selectRemoteButton() override;
    void resetButtons() override;
    void resetModifierButtons() override;
    void setRemoteDelegate(std::weak_ptr<ModuleHolder> holder) override { remoteDelegate_ = std::move(holder); }

    static const char* getModifierForIndex(int index);
    bool isShiftDown() const { return modifierKeys_[kShift]->isSelected(); }
    bool isCtrlDown() const { return modifierKeys_[kCtrl]->isSelected(); }
    bool isOptDown() const { return modifierKeys_[kOpt]->isSelected(); }
    bool isAltDown() const { return modifierKeys_[kAlt]->isSelected(); }

    bool isAlphaKeyboardSelected() const { return selected() == kAlpha; }
    bool isFunctionKeyboardSelected() const { return selected() == kFunction; }
    bool isNumberKeyboardSelected() const { return selected() == kNumber; }
    bool isRemoteControllerSelected() const { return selected() == kRemote; }

    void setKeyboardType(int type);
    void setOSID(int os);
    int OSTypeID() const { return osTypeID_; }
    void setViewHorizontal(bool horizontal) override;
    void setBackgroundHidden(bool hidden) { padBackImage_->setHidden(hidden); }
    void setupView();

    // The buttons, for layout checks and the input driver.
    const std::shared_ptr<pf::Button>& modifierKey(Modifier key) const { return modifierKeys_[key]; }
    const std::shared_ptr<pf::Button>& remoteKey(RemoteKey key) const { return remoteKeys_[key]; }
    const std::shared_ptr<ToolbarSelectorView>& selector() const { return selector_; }
    const std::shared_ptr<pf::View>& modifierKeysView() const { return modifierKeysView_; }
    const std::shared_ptr<pf::View>& remoteKeysView() const { return remoteKeysView_; }

private:
    void initButtonBar();
    // `off` runs when the touch ends off the key or is cancelled.
    std::shared_ptr<pf::Button> makeKey(const std::string& label, void (KeyboardExtrasView::*up)(),
                                        void (KeyboardExtrasView::*down)(),
                                        void (KeyboardExtrasView::*off)() = nullptr);
    void setupModButtons();
    void setKeyImages();
    int selected() const { return selector_->getSelectedButtonIndex(); }
    void selectButtonForType(int index);

    void shiftKeyClick();
    void modKey1Click();
    void modKey2ClickDown();
    void modKey2Click();
    void modKey2Off();
    void modKey3Click();
    void sendWinKey();
    void toggleModifier(Modifier key);
    void mediaButtonDown();
    void mediaButtonOff();
    void switchMediaMode();
    void switchWebMode();
    void switchPresentationMode();
    void switchTabletMode();
    void switchAppLauncherMode();

    std::weak_ptr<KeyboardToolbarHost> delegate_;
    std::weak_ptr<ModuleHolder> remoteDelegate_;
    std::shared_ptr<pf::ImageView> padBackImage_;
    std::shared_ptr<pf::View> modifierKeysView_;
    std::shared_ptr<pf::View> remoteKeysView_;
    std::array<std::shared_ptr<pf::Button>, 4> modifierKeys_;
    std::array<std::shared_ptr<pf::Button>, 5> remoteKeys_;
    std::shared_ptr<ToolbarSelectorView> selector_;
    int osTypeID_ = -1;
    bool isHorizontal_ = false;
    bool isKeyboardMode_ = true;
    bool sentKeyOnDown_ = false;
    int prevSelectedButtonIndex_ = -1;
};

} // namespace trevlin
