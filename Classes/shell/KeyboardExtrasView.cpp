/*
 * Builds a row of modifier keys, a row of module buttons and a surface selector, then lays them
 * out for portrait or landscape. A touch on a key runs a member function through a weak reference.
 * That function flips the button's selected state, calls the host or the module holder, or starts
 * a delayed long-press action on the main run loop. A tap on the selector goes through
 * selectButtonForType(), which swaps the visible row first and tells the host afterwards. Creation
 * has two steps, because wiring the buttons needs an object already owned by a shared pointer.
 */
#include "Classes/shell/KeyboardExtrasView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// Indexed by Modifier, so the order must match that enum. The texts are more than labels: they are
// also what the host receives and what the modifier string is joined from.
constexpr const char* kModifierNames[] = {"SHIFT", "CTRL", "OPT", "ALT"};
// Indexed by RemoteKey, as is kRemoteImages. initButtonBar() walks the buttons and the images with
// one index, so a new key needs an entry at the same place in both arrays.
constexpr const char* kRemoteLabels[] = {"Media", "Web", "Presentation", "Tablet", "Apps"};
constexpr const char* kRemoteImages[] = {"ToolbarMusicIcon.png", "ToolbarGlobeIcon.png", "ToolbarChartIcon.png",
                                         "ToolbarTabletIcon.png", "ToolbarAppsIcon.png"};

pf::ImagePtr image(const std::string& name) { return pf::Image::named(name, pf::Screen::main().scale()); }

} // namespace

// Use this rather than the constructor: the constructor leaves the buttons, rows and selector
// null, and many methods dereference them unchecked. initButtonBar() calls sharedAs(), which needs
// the shared pointer made here.
std::shared_ptr<KeyboardExtrasView> KeyboardExtrasView::create(pf::Rect frame) {
    auto bar = std::make_shared<KeyboardExtrasView>(frame);
    bar->initButtonBar();
    return bar;
}

KeyboardExtrasView::KeyboardExtrasView(pf::Rect frame) : pf::View(frame) {}

// An index outside 0 to 3, such as -1 or 4, gives null, so check the result before making a string
// of it.
const char* KeyboardExtrasView::getModifierForIndex(int index) {
    return index >= 0 && index < 4 ? kModifierNames[index] : nullptr;
}

// `up` is called without a null check and must be given, while `down` and `off` may be null and
// then add no action.
std::shared_ptr<pf::Button> KeyboardExtrasView::makeKey(const std::string& label, void (KeyboardExtrasView::*up)(),
                                                        void (KeyboardExtrasView::*down)(),
                                                        void (KeyboardExtrasView::*off)()) {
    auto key = std::make_shared<pf::Button>(pf::Rect{0, 0, kKeyWidth, kKeyHeight});
    key->setAccessibilityLabel(label);
    key->setBackgroundColor(pf::Color::clear());
    // The view owns the button and the button owns its actions, so a strong reference captured
    // here would be a cycle that keeps the toolbar alive for good.
    const std::weak_ptr<KeyboardExtrasView> weak = sharedAs<KeyboardExtrasView>();
    key->addAction(
        [weak, up] {
            if (auto self = weak.lock()) (self.get()->*up)();
        },
        pf::ControlEventTouchUpInside, this);
    if (down) {
        key->addAction(
            [weak, down] {
                if (auto self = weak.lock()) (self.get()->*down)();
            },
            pf::ControlEventTouchDown, this);
    }
    if (off) {
        key->addAction(
            [weak, off] {
                if (auto self = weak.lock()) (self.get()->*off)();
            },
            pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel, this);
    }
    return key;
}

void KeyboardExtrasView::initButtonBar() {
    setBackgroundColor(pf::Color{1, 0, 0, 1});
    padBackImage_ = std::make_shared<pf::ImageView>(bounds());
    padBackImage_->setImage(image("TrackpadToolbarBackground.png"));
    addSubview(padBackImage_);

    modifierKeys_[kShift] = makeKey(kModifierNames[kShift], &KeyboardExtrasView::shiftKeyClick, nullptr);
    modifierKeys_[kCtrl] = makeKey(kModifierNames[kCtrl], &KeyboardExtrasView::modKey1Click, nullptr);
    modifierKeys_[kOpt] =
        makeKey(kModifierNames[kOpt], &KeyboardExtrasView::modKey2Click, &KeyboardExtrasView::modKey2ClickDown,
                &KeyboardExtrasView::modKey2Off);
    modifierKeys_[kAlt] = makeKey(kModifierNames[kAlt], &KeyboardExtrasView::modKey3Click, nullptr);
    modifierKeysView_ = std::make_shared<pf::View>();
    for (auto& key : modifierKeys_) modifierKeysView_->addSubview(key);
    addSubview(modifierKeysView_);

    remoteKeys_[kMediaKey] = makeKey(kRemoteLabels[kMediaKey], &KeyboardExtrasView::switchMediaMode,
                                     &KeyboardExtrasView::mediaButtonDown, &KeyboardExtrasView::mediaButtonOff);
    remoteKeys_[kWebKey] = makeKey(kRemoteLabels[kWebKey], &KeyboardExtrasView::switchWebMode, nullptr);
    remoteKeys_[kPresentationKey] =
        makeKey(kRemoteLabels[kPresentationKey], &KeyboardExtrasView::switchPresentationMode, nullptr);
    remoteKeys_[kTabletKey] = makeKey(kRemoteLabels[kTabletKey], &KeyboardExtrasView::switchTabletMode, nullptr);
    remoteKeys_[kHomeKey] = makeKey(kRemoteLabels[kHomeKey], &KeyboardExtrasView::switchAppLauncherMode, nullptr);
    remoteKeysView_ = std::make_shared<pf::View>();
    for (std::size_t i = 0; i < remoteKeys_.size(); ++i) {
        remoteKeys_[i]->setImage(image(kRemoteImages[i]));
        remoteKeysView_->addSubview(remoteKeys_[i]);
    }
    addSubview(remoteKeysView_);

    selector_ = std::make_shared<ToolbarSelectorView>();
    addSubview(selector_);
    selector_->setButtons({{"SelectorKeyboardIcon.png", "Keyboard"},
                           {"SelectorFunctionIcon.png", "Function Keys"},
                           {"SelectorNumberpadIcon.png", "Number Pad"},
                           {"SelectorRemoteIcon.png", "Remote"}});
    // Weak for the same reason as in makeKey(): the view owns the selector that keeps this
    // callback.
    const std::weak_ptr<KeyboardExtrasView> weak = sharedAs<KeyboardExtrasView>();
    selector_->setOnSelect([weak](int index) {
        if (auto self = weak.lock()) self->selectButtonForType(index);
    });
    selector_->setButtonSelected(true, kAlpha);
    // Needs both rows and the module buttons to exist, so it comes after they are built. It sets
    // the starting row without a keyboardChanged() call to the host.
    setKeyboardType(kAlpha);
    setupView();
}

// --- Modifiers ---------------------------------------------------------------------------

std::string KeyboardExtrasView::getModifierStringIncludeShift(bool includeShift) const {
    std::string text;
    // Puts a plus sign only between names. With CTRL, ALT and shift down the result is
    // "CTRL+ALT+SHIFT", or "CTRL+ALT" when includeShift is false.
    const auto add = [&text](bool down, const char* name) {
        if (!down) return;
        if (!text.empty()) text += '+';
        text += name;
    };
    add(isCtrlDown(), kModifierNames[kCtrl]);
    add(isOptDown(), kModifierNames[kOpt]);
    add(isAltDown(), kModifierNames[kAlt]);
    add(includeShift && isShiftDown(), kModifierNames[kShift]);
    return text;
}

bool KeyboardExtrasView::isModifierDown() const { return isCtrlDown() || isOptDown() || isAltDown(); }

// Clears the buttons without a modifierKeyChangedState() call, so the host learns of the release
// only by reading the modifiers again. resetButtons() is equally silent.
void KeyboardExtrasView::resetModifierButtons() {
    for (auto key : {kCtrl, kOpt, kAlt}) modifierKeys_[key]->setSelected(false);
}

void KeyboardExtrasView::resetButtons() {
    for (auto& key : modifierKeys_) key->setSelected(false);
}

void KeyboardExtrasView::toggleModifier(Modifier key) {
    auto& button = modifierKeys_[key];
    // Flipped before the host is called, so a host that reads the modifier string during the call
    // already sees the new state.
    button->setSelected(!button->isSelected());
    if (auto host = delegate_.lock()) host->modifierKeyChangedState(kModifierNames[key], button->isSelected());
}

// Kept apart from toggleModifier() because shift is reported through its own host call, which
// carries no key name.
void KeyboardExtrasView::shiftKeyClick() {
    auto& shift = modifierKeys_[kShift];
    shift->setSelected(!shift->isSelected());
    if (auto host = delegate_.lock()) host->shiftKeyChangedState(shift->isSelected());
}

void KeyboardExtrasView::modKey1Click() { toggleModifier(kCtrl); }

void KeyboardExtrasView::modKey3Click() { toggleModifier(kAlt); }

// Held 1.5 s on a Windows computer, OPT sends the Start menu's Ctrl+Escape instead of latching.
void KeyboardExtrasView::modKey2ClickDown() {
    if (osTypeID_ != kWindowsOS) return;
    // Drops an earlier pending call first, so that repeated presses leave one timer and not
    // several.
    pf::RunLoop::main().cancelPerforms(this, "sendWinKey");
    pf::RunLoop::main().performAfter(kLongPress, std::weak_ptr<KeyboardExtrasView>(sharedAs<KeyboardExtrasView>()),
                                     "sendWinKey", [this] { sendWinKey(); });
}

void KeyboardExtrasView::sendWinKey() {
    // Tells modKey2Click() that this press has been used up. It is set even when the host is gone,
    // so the release still does not latch OPT.
    sentKeyOnDown_ = true;
    if (auto host = delegate_.lock()) {
        host->sendKeyWithModifier("ESCAPE", "CTRL");
        host->animateMessage("WIN");
    }
}

void KeyboardExtrasView::modKey2Click() {
    if (osTypeID_ == kWindowsOS) pf::RunLoop::main().cancelPerforms(this, "sendWinKey");
    auto& opt = modifierKeys_[kOpt];
    // On a Windows computer, a release after 0.4 s cancels the timer and flips OPT. A release
    // after 2 s finds the flag set at 1.5 s and leaves OPT as it was; the host is then told the
    // unchanged state.
    if (!sentKeyOnDown_) opt->setSelected(!opt->isSelected());
    if (auto host = delegate_.lock()) host->modifierKeyChangedState(kModifierNames[kOpt], opt->isSelected());
    sentKeyOnDown_ = false;
}

// A touch that ends off OPT neither latches it nor may still send the Windows key later.
void KeyboardExtrasView::modKey2Off() {
    pf::RunLoop::main().cancelPerforms(this, "sendWinKey");
    // After a long press that ends off the key, modKey2Click() does not run to clear the flag.
    // Left set, it would make the next ordinary tap fail to latch OPT.
    sentKeyOnDown_ = false;
}

// --- Module buttons ----------------------------------------------------------------------

void KeyboardExtrasView::mediaButtonDown() {
    pf::RunLoop::main().cancelPerforms(this, "showMediaExtraMenu");
    pf::RunLoop::main().performAfter(kLongPress, std::weak_ptr<KeyboardExtrasView>(sharedAs<KeyboardExtrasView>()),
                                     "showMediaExtraMenu", [this] {
                                         if (auto holder = remoteDelegate_.lock()) holder->showMediaExtraMenu();
                                     });
}

void KeyboardExtrasView::mediaButtonOff() { pf::RunLoop::main().cancelPerforms(this, "showMediaExtraMenu"); }

void KeyboardExtrasView::switchMediaMode() {
    // A tap shorter than the long press must cancel the timer, or the extra menu would open after
    // the finger has lifted.
    pf::RunLoop::main().cancelPerforms(this, "showMediaExtraMenu");
    if (auto holder = remoteDelegate_.lock()) holder->mediaMode();
}

void KeyboardExtrasView::switchWebMode() {
    if (auto holder = remoteDelegate_.lock()) holder->webMode();
}

void KeyboardExtrasView::switchPresentationMode() {
    if (auto holder = remoteDelegate_.lock()) holder->presentationMode();
}

void KeyboardExtrasView::switchAppLauncherMode() {
    if (auto holder = remoteDelegate_.lock()) holder->appLauncherMode();
}

// Unlike the other module buttons, this one goes to the toolbar's host and not to the module
// holder, so it works without a remote delegate.
void KeyboardExtrasView::switchTabletMode() {
    if (auto host = delegate_.lock()) host->setTabletVisible();
}

// --- Surface choice ----------------------------------------------------------------------

void KeyboardExtrasView::setKeyboardType(int type) {
    isKeyboardMode_ = type == kAlpha;
    // Types 0 to 2 keep the modifier row; the remote panel, 3, replaces it with the module
    // buttons.
    modifierKeysView_->setHidden(type > kNumber);
    // A latched key out of sight would still ride on every click and scroll of the pad.
    if (type > kNumber) resetButtons();
    remoteKeysView_->setHidden(type != kRemote);
    remoteKeys_[kPresentationKey]->setHidden(isHorizontal_);
}

void KeyboardExtrasView::selectRemoteButton() {
    selector_->setButtonSelected(true, kRemote);
    setKeyboardType(kRemote);
}

void KeyboardExtrasView::selectButtonForType(int index) {
    // Runs before the host is told, so latched modifiers are already released if the host reads
    // them while it switches to the remote panel.
    setKeyboardType(index);
    // The selector's order differs from the enum's numbers: index 1 is FunctionKeys, whose value
    // is 2, and index 2 is NumberPad, whose value is 1. Casting the index would swap the two.
    static constexpr KeyboardSurface kSurfaces[] = {KeyboardSurface::System, KeyboardSurface::FunctionKeys,
                                                    KeyboardSurface::NumberPad, KeyboardSurface::Remote};
    if (auto host = delegate_.lock(); host && index >= 0 && index < 4) host->keyboardChanged(kSurfaces[index]);
    prevSelectedButtonIndex_ = index;
}

// --- Layout ------------------------------------------------------------------------------

void KeyboardExtrasView::setOSID(int os) {
    osTypeID_ = os;
    setKeyImages();
}

void KeyboardExtrasView::setViewHorizontal(bool horizontal) {
    isHorizontal_ = horizontal;
    setupView();
}

void KeyboardExtrasView::setupView() {
    const pf::Rect screen = pf::Screen::main().bounds();
    // Takes the long or short side by the flag alone, whichever way round the screen reports its
    // bounds. A screen of 320 by 480 gives 480 in landscape and 320 in portrait.
    const double width = isHorizontal_ ? std::max(screen.width(), screen.height()) : std::min(screen.width(), screen.height());
    const pf::Rect f = frame();
    // Must precede setupModButtons(), which reads the new frame and bounds to centre the rows and
    // stretch the background.
    setFrame({f.origin.x, f.origin.y, width, f.height()});
    setupModButtons();
    // The number pad is portrait only.
    selector_->setButtonHidden(isHorizontal_, kNumber);
    // Without this the selection would stay on a button that has just been hidden.
    if (isHorizontal_ && selected() == kNumber) selector_->setButtonSelected(true, kAlpha);
    selector_->setHorizontal(isHorizontal_);
    // Read after setHorizontal(), so any size the selector takes on there is the one used. In a
    // bar 320 wide and 40 high, a selector of 120 by 30 lands at x 198, y 5, leaving 2 points at
    // the right edge.
    const pf::Rect s = selector_->frame();
    selector_->setFrame({width - s.width() - 2, (f.height() - s.height()) / 2, s.width(), s.height()});
    setKeyImages();
}

void KeyboardExtrasView::setupModButtons() {
    const double keyWidth = isHorizontal_ ? kKeyWidthHorizontal : kKeyWidth;
    const double height = frame().height();
    const auto place = [&](auto& keys, const std::shared_ptr<pf::View>& holder) {
        double x = 0;
        for (auto& key : keys) {
            // Hidden keys take no space, so later ones close up. In portrait four visible keys
            // start at 0, 32, 64 and 96.
            if (key->isHidden()) continue;
            key->setFrame({x, 0, keyWidth, kKeyHeight});
            x += keyWidth + kKeySpacing;
        }
        // x has run one spacing past the last key: four portrait keys end at 128, giving a width
        // of 123. With no visible key the difference would be -5, hence the floor at zero.
        holder->setFrame({kStartX, (height - kKeyHeight) / 2, std::max(0.0, x - kKeySpacing), kKeyHeight});
    };
    place(modifierKeys_, modifierKeysView_);
    // Set before the row is placed, since placing skips hidden keys. In landscape the tablet key
    // then moves up to the third position.
    remoteKeys_[kPresentationKey]->setHidden(isHorizontal_);
    place(remoteKeys_, remoteKeysView_);
    padBackImage_->setFrame(bounds());
}

void KeyboardExtrasView::setKeyImages() {
    modifierKeys_[kShift]->setImage(image("shiftKeyOff.png"));
    // Any value but kWindowsOS, including the initial -1, gives the Mac images.
    const std::string os = osTypeID_ == kWindowsOS ? "Win" : "Mac";
    // i runs over kCtrl, kOpt and kAlt, so those enum values also number the image files: CTRL on
    // Windows loads "WinKey1Off.png".
    for (int i = 1; i <= 3; ++i) modifierKeys_[static_cast<std::size_t>(i)]->setImage(image(os + "Key" + std::to_string(i) + "Off.png"));
}

} // namespace trevlin
