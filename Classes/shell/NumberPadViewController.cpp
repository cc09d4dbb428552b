/*
 * Draws a full-screen keypad with two faces and turns taps into calls on the delegate. loadView
 * builds both faces from one key table; modifiedState_ then picks which of them is in the view,
 * and updateKeyboardView swaps them, lays out the buttons and puts the toolbar back on top. A tap
 * carries its table index and its face to keyTapped, which chooses the sending method by the key's
 * kind. Enter alone waits: pendingEnterKey_ and a run-loop timer tell one tap from two, so code
 * that ends the wait has to settle both.
 */
#include "Classes/shell/NumberPadViewController.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// Decides the route of a tap in keyTapped. Only Face keys look at the navigation name; shortcuts
// and Backspace send the numeric one on both faces, and Enter has its key names in code.
enum class KeyKind { Face, Enter, OSShortcut, Backspace };

// A key's position in the table is its index in both button arrays and its place in layoutButtons,
// so moving an entry moves the key on screen and can put another key into the enlarged frames of
// Enter and 0.
struct PadKey {
    const char* numeric;     // also the shortcut's letter
    const char* navigation;  // empty: the key does nothing on that face
    KeyKind kind;
    const char* label;       // what the input driver finds it by
    const char* navigationLabel;
};

// The buttons in layout order: four rows of four (the last key of row four, Enter, two rows
// high), 0 (two keys wide) and the decimal point, then two half-height rows of shortcuts.
constexpr PadKey kKeys[NumberPadViewController::kButtonCount] = {
    {"BACKSPACE", "BACKSPACE", KeyKind::Face, "BACKSPACE", "BACKSPACE"},
    {"NUM_DIVIDE", "NUM_DIVIDE", KeyKind::Face, "NUM_DIVIDE", "NUM_DIVIDE"},
    {"NUM_MULTIPLY", "NUM_MULTIPLY", KeyKind::Face, "NUM_MULTIPLY", "NUM_MULTIPLY"},
    {"NUM_SUBTRACT", "NUM_SUBTRACT", KeyKind::Face, "NUM_SUBTRACT", "NUM_SUBTRACT"},
    {"NUM7", "HOME", KeyKind::Face, "NUM7", "HOME"},
    {"NUM8", "UP", KeyKind::Face, "NUM8", "UP"},
    {"NUM9", "PGUP", KeyKind::Face, "NUM9", "PGUP"},
    {"NUM_ADD", "NUM_ADD", KeyKind::Face, "NUM_ADD", "NUM_ADD"},
    {"NUM4", "LEFT", KeyKind::Face, "NUM4", "LEFT"},
    {"NUM5", "", KeyKind::Face, "NUM5", "Blank"},
    {"NUM6", "RIGHT", KeyKind::Face, "NUM6", "RIGHT"},
    {"NUM_EQUAL", "NUM_EQUAL", KeyKind::Face, "NUM_EQUAL", "NUM_EQUAL"},
    {"NUM1", "END", KeyKind::Face, "NUM1", "END"},
    {"NUM2", "DOWN", KeyKind::Face, "NUM2", "DOWN"},
    {"NUM3", "PGDN", KeyKind::Face, "NUM3", "PGDN"},
    {"", "", KeyKind::Enter, "Enter", "Enter"},
    {"NUM0", "INSERT", KeyKind::Face, "NUM0", "INSERT"},
    {"NUM_DECIMAL", "DELETE", KeyKind::Face, "NUM_DECIMAL", "DELETE"},
    {"x", "x", KeyKind::OSShortcut, "Cut", "Cut"},
    {"c", "c", KeyKind::OSShortcut, "Copy", "Copy"},
    {"v", "v", KeyKind::OSShortcut, "Paste", "Paste"},
    {"BACKSPACE", "BACKSPACE", KeyKind::Backspace, "Backspace", "Backspace"},
    {"o", "o", KeyKind::OSShortcut, "Open", "Open"},
    {"w", "w", KeyKind::OSShortcut, "Close", "Close"},
    {"s", "s", KeyKind::OSShortcut, "Save", "Save"},
    {"n", "n", KeyKind::OSShortcut, "New", "New"},
};

} // namespace

// The constructor is public for make_shared, but its Key argument is a private type, which keeps
// outside code on this path.
std::shared_ptr<NumberPadViewController> NumberPadViewController::create(std::weak_ptr<KeyBarDelegate> delegate) {
    return std::make_shared<NumberPadViewController>(Key{}, std::move(delegate));
}

NumberPadViewController::NumberPadViewController(Key, std::weak_ptr<KeyBarDelegate> delegate)
    : delegate_(std::move(delegate)) {}

// The waiting Enter timer captures a bare this, so it must not outlive the controller.
NumberPadViewController::~NumberPadViewController() { pf::RunLoop::main().cancelPerforms(this); }

unsigned NumberPadViewController::supportedInterfaceOrientations() { return pf::InterfaceOrientationMaskPortrait; }

void NumberPadViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Screen::main().bounds());
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    buildFace(numberpadView1_, buttonArray1_, false);
    buildFace(numberpadView2_, buttonArray2_, true);
    updateKeyboardView();
}

void NumberPadViewController::viewWillAppear(bool) { updateView(); }

// The pad goes away with it: an Enter still waiting for a second tap goes now.
void NumberPadViewController::viewWillDisappear(bool) {
    if (!pendingEnterKey_) return;
    // Cancelled before sending, so the timer does not come back for an Enter already dealt with.
    pf::RunLoop::main().cancelPerforms(this, "sendEnterKey");
    sendEnterKey();
}

// Fills one face with its own 26 buttons. Each action captures its index and face, so a tap is
// read by the face the button was built for; the controller is captured weakly because it owns the
// buttons.
void NumberPadViewController::buildFace(std::shared_ptr<pf::View>& face,
                                        std::array<std::shared_ptr<pf::Button>, kButtonCount>& buttons,
                                        bool navigation) {
    face = std::make_shared<pf::View>(pf::Screen::main().bounds());
    const std::weak_ptr<NumberPadViewController> weak = sharedAs<NumberPadViewController>();
    for (std::size_t i = 0; i < kButtonCount; ++i) {
        auto button = std::make_shared<pf::Button>();
        button->setAccessibilityLabel(navigation ? kKeys[i].navigationLabel : kKeys[i].label);
        button->setTag(static_cast<int>(i) + 1);
        button->addAction(
            [weak, i, navigation] {
                if (auto self = weak.lock()) self->keyTapped(i, navigation);
            },
            pf::ControlEventTouchUpInside, this);
        face->addSubview(button);
        buttons[i] = std::move(button);
    }
}

void NumberPadViewController::setToModifiedState(bool modified) {
    modifiedState_ = modified;
    // Before loading there are no faces to swap; the stored state is picked up when loadView calls
    // updateKeyboardView.
    if (isViewLoaded()) updateKeyboardView();
}

void NumberPadViewController::updateKeyboardView() {
    // Both are taken out, because modifiedState_ has already changed and no longer tells which
    // face was showing.
    numberpadView1_->removeFromSuperview();
    numberpadView2_->removeFromSuperview();
    view()->addSubview(faceView());
    layoutButtons(buttons());
    // The face just added lies above the toolbar until this brings the toolbar forward again.
    updateView();
}

// Four columns; rows of the height that fits six between the toolbar and the bottom.
void NumberPadViewController::layoutButtons(const std::array<std::shared_ptr<pf::Button>, kButtonCount>& buttons) {
    const pf::Rect screen = pf::Screen::main().bounds();
    // Five gaps: one at each edge and three between the columns. A screen 320 wide gives (320 -
    // 20) / 4 = 75 for a key, and column 2 starts at 150 + 4 + 8 = 162.
    const double width = (screen.width() - 5 * kButtonSpacingX) / 4;
    // Seven gaps: above, below and five between six rows. A screen 480 high gives (480 - 42 - 14)
    // / 6, about 70.7.
    double height = (screen.height() - kButtonStartY - 7 * kButtonSpacingY) / 6;
    double rowY = kButtonStartY + kButtonSpacingY;
    // Reads height and moves rowY by reference, so the calls below must run in layout order, and a
    // new height holds for the keys placed after it.
    const auto place = [&](std::size_t index, int column, bool endsRow) {
        auto& button = buttons[index];
        button->setFrame({column * width + kButtonSpacingX + column * kButtonSpacingX, rowY, width, height});
        if (endsRow) rowY += height + kButtonSpacingY;
    };
    for (std::size_t i = 0; i < 16; ++i) place(i, static_cast<int>(i % 4), i % 4 == 3);
    // Enter reaches down over the last column of the next row, gap included; that is why 0 and the
    // decimal point fill only the first three columns there.
    pf::Rect enter = buttons[15]->frame();
    buttons[15]->setFrame({enter.origin.x, enter.origin.y, enter.width(), kButtonSpacingY + 2 * height});
    place(16, 0, false);
    pf::Rect zero = buttons[16]->frame();
    buttons[16]->setFrame({zero.origin.x, zero.origin.y, kButtonSpacingX + 2 * width, zero.height()});
    place(17, 2, true);
    // Two half rows and the gap between them take up exactly one full row: at a height of 70, 34 +
    // 2 + 34.
    height = (height - kButtonSpacingY) / 2;
    for (std::size_t i = 18; i < kButtonCount; ++i) place(i, static_cast<int>((i - 18) % 4), (i - 18) % 4 == 3);
}

void NumberPadViewController::setInputAccessory(std::shared_ptr<pf::View> toolbar) {
    if (!toolbar) return;
    inputAccessoryView_ = toolbar;
    view()->addSubview(toolbar);
    // Across the full width at the top, with its own height kept; the keys start at the fixed
    // kButtonStartY whatever that height is.
    toolbar->setFrame({0, 0, view()->bounds().width(), toolbar->frame().height()});
    updateView();
}

void NumberPadViewController::removeInputAccessoryView() {
    if (auto accessory = inputAccessoryView_.lock()) accessory->removeFromSuperview();
}

void NumberPadViewController::updateView() {
    // A toolbar that has gone, or now sits in another view, is left alone.
    if (auto accessory = inputAccessoryView_.lock(); accessory && accessory->superview().get() == view().get()) {
        view()->bringSubviewToFront(accessory);
    }
}

// --- Keys --------------------------------------------------------------------------------

void NumberPadViewController::keyTapped(std::size_t index, bool navigation) {
    const PadKey& key = kKeys[index];
    switch (key.kind) {
    case KeyKind::Face: return sendFaceKey(navigation ? key.navigation : key.numeric, navigation);
    case KeyKind::Enter: return enterKeyboardReturn();
    case KeyKind::OSShortcut: return sendKeyWithOSModifier(key.numeric);
    case KeyKind::Backspace: return sendKeyWithoutModifier(key.numeric);
    }
}

void NumberPadViewController::sendFaceKey(const std::string& key, bool navigation) {
    // NUM5 has no navigation name, so its blank key ends here.
    if (key.empty()) return;
    // The navigation face shows while the toolbar's shift is on, and that shift is only there to
    // choose the face, so its keys go by the call without shift.
    if (navigation) sendKeyWithoutModifier(key);
    else extraKeyDown(key);
}

void NumberPadViewController::extraKeyDown(const std::string& key) {
    if (auto delegate = delegate_.lock()) delegate->sendKeyWithName(key, "");
}

void NumberPadViewController::sendKeyWithoutModifier(const std::string& key) {
    if (auto delegate = delegate_.lock()) delegate->sendKeyWithoutShift(key);
}

void NumberPadViewController::sendKeyWithOSModifier(const std::string& key) {
    // Copy goes out as "c" with "ALT" for OS 0, which is also the value until setKeyboardOS is
    // called, and as "c" with "CTRL" for any other.
    if (auto delegate = delegate_.lock()) delegate->sendKeyWithModifier(key, osTypeID_ == kMacOS ? "ALT" : "CTRL");
}

// The first tap only starts the wait; a second one inside it turns the pair into TAB. Taps at 0
// and 0.15 s send TAB at 0.15; a third at 0.25 opens a new wait and sends NUM_ENTER at 0.45.
void NumberPadViewController::enterKeyboardReturn() {
    if (pendingEnterKey_) {
        pendingEnterKey_ = false;
        pf::RunLoop::main().cancelPerforms(this, "sendEnterKey");
        sendFaceKey("TAB", modifiedState_);
        return;
    }
    pendingEnterKey_ = true;
    // The name must match the one in both cancelPerforms calls, or a cancelled Enter would still
    // run.
    pf::RunLoop::main().performAfter(kDoubleEnter, std::weak_ptr<NumberPadViewController>(sharedAs<NumberPadViewController>()),
                                     "sendEnterKey", [this] { sendEnterKey(); });
}

void NumberPadViewController::sendEnterKey() {
    // The flag guards against sending an Enter that is no longer waiting.
    if (pendingEnterKey_) sendFaceKey("NUM_ENTER", modifiedState_);
    pendingEnterKey_ = false;
}

} // namespace trevlin
