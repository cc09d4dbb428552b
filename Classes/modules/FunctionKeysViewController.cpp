/*
 * Builds the panel's buttons in loadView(), lays them out in five rows and turns touches into
 * calls on the weakly held delegate. makeKey() wires each button: touch-down shows the one shared
 * highlight, and a release on the key runs that key's own action. Arrows add a timed repeat whose
 * state (isSendingKey_, gotKeyDown_, pressWindow_) belongs to the panel and not to a button, so
 * one arrow repeats at a time. Hot key names that come before the view is loaded are kept until
 * loadView() applies them.
 */
#include "Classes/modules/FunctionKeysViewController.h"

#include <cctype>

#include "Classes/modules/KeyButton.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace trevlin {

namespace {

constexpr const char* kHotKeys[] = {"HK1", "HK2", "HK3", "HK4"};
// Rows 1 and 2.
constexpr const char* kFunctionKeys[] = {"ESCAPE", "F1", "F2", "F3", "F4", "F5", "F6",
                                         "F7",     "F8", "F9", "F10", "F11", "F12", "DELETE"};
// Rows 3 and 4; slots 1 and 3 are hidden (Enter, and a spacer that sends nothing).
constexpr const char* kMiscKeys[] = {"HOME", "ENTER", "UP", "", "END", "PGUP", "LEFT", "DOWN", "RIGHT", "PGDN"};
constexpr pf::Color kKeyGrey{0.398, 0.398, 0.398, 1};

bool isArrow(const std::string& key) { return key == "UP" || key == "DOWN" || key == "LEFT" || key == "RIGHT"; }

} // namespace

// The private Key lets make_shared reach the public constructor while outside code cannot name it.
// Shared ownership matters because makeKey() and the repeat timer take weak pointers to this
// object.
std::shared_ptr<FunctionKeysViewController> FunctionKeysViewController::create(std::weak_ptr<KeyBarDelegate> delegate) {
    return std::make_shared<FunctionKeysViewController>(Key{}, std::move(delegate));
}

FunctionKeysViewController::FunctionKeysViewController(Key, std::weak_ptr<KeyBarDelegate> delegate)
    : delegate_(std::move(delegate)) {}

FunctionKeysViewController::~FunctionKeysViewController() {
    pf::RunLoop::main().cancelPerforms(this);
    pf::NotificationCenter::defaultCenter().removeObserver(this);
}

// Each word starts with a capital and the rest is lowered: "HOME" gives "Home", "F1" stays as it
// is, and a letter after a space is raised again.
std::string FunctionKeysViewController::capitalized(const std::string& key) {
    std::string text = key;
    bool first = true;
    for (char& c : text) {
        // std::toupper and std::tolower are undefined for negative values, which a plain char may
        // hold.
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(first ? std::toupper(u) : std::tolower(u));
        first = std::isspace(u) != 0;
    }
    return text;
}

// `up` must be set, since it is called unchecked; `down` and `off` may be empty. A release on the
// key does not clear the highlight here, so `up` has to see to that. The callbacks capture a bare
// `this`, which is why each one runs only after the weak pointer shows the controller still
// exists.
std::shared_ptr<pf::Button> FunctionKeysViewController::makeKey(const std::string& label, std::function<void()> up,
                                                                std::function<void()> down, std::function<void()> off) {
    auto button = std::make_shared<pf::Button>();
    button->setAccessibilityLabel(label);
    button->setTitle(label);
    button->setBackgroundColor(pf::Color::clear());
    const std::weak_ptr<FunctionKeysViewController> weak = sharedAs<FunctionKeysViewController>();
    const std::weak_ptr<pf::Button> weakButton = button;
    button->addAction(
        [weak, weakButton, down = std::move(down)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto b = weakButton.lock()) self->buttonDown(b);
            if (down) down();
        },
        pf::ControlEventTouchDown, this);
    button->addAction(
        [weak, up = std::move(up)] {
            if (weak.lock()) up();
        },
        pf::ControlEventTouchUpInside, this);
    // A repeat goes on until the touch ends, wherever the highlight has gone.
    highlightFollowsTouch(button, sharedAs<FunctionKeysViewController>(), &FunctionKeysViewController::buttonDown,
                          &FunctionKeysViewController::endHighlight);
    if (off) {
        button->addAction(
            [weak, off = std::move(off)] {
                if (weak.lock()) off();
            },
            pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel, this);
    }
    contentView_->addSubview(button);
    return button;
}

void FunctionKeysViewController::loadView() {
    const pf::Rect screen = pf::Screen::main().bounds();
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, screen.width(), kHeight});
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    // Has to exist before the first makeKey(), which adds its button to it.
    contentView_ = std::make_shared<pf::View>();
    root->addSubview(contentView_);
    highlightImage_ = std::make_shared<pf::ImageView>();

    for (std::size_t i = 0; i < hotkeyButtons_.size(); ++i) {
        const std::string key = kHotKeys[i];
        // The title is read at release, so a key renamed by the server reports its current name,
        // while the identifier stays "HK1" to "HK4".
        hotkeyButtons_[i] = makeKey(key, [this, i, key] { sendHotKey(key, hotkeyButtons_[i]->currentTitle()); });
    }
    for (std::size_t i = 0; i < functionButtons_.size(); ++i) {
        const std::string key = kFunctionKeys[i];
        functionButtons_[i] = makeKey(key, [this, key] { sendKey(key); });
    }
    for (std::size_t i = 0; i < miscButtons_.size(); ++i) {
        const std::string key = kMiscKeys[i];
        if (isArrow(key)) {
            miscButtons_[i] = makeKey(
                key,
                [this, key] {
                    // didSendKey() runs first in either case and stops the timer. It returns false
                    // when no repeat has fired, and only then does the release count as a tap.
                    if (!didSendKey()) sendKey(key);
                },
                [this, key] { startKeySend(key); },
                // A repeat must not outlive the touch, wherever it ends.
                [this] {
                    didSendKey();
                    endHighlight();
                });
        } else {
            miscButtons_[i] = makeKey(key.empty() ? "Spacer" : key, [this, key] {
                if (key.empty()) return endHighlight();
                sendKey(key);
            });
        }
    }
    // Hidden keys still take their slots in the layout, which leaves HOME, UP and END in columns
    // 0, 2 and 4 and puts UP right above DOWN.
    miscButtons_[1]->setHidden(true);
    miscButtons_[3]->setHidden(true);
    // Nothing ends a touch the app loses with the foreground.
    pf::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<FunctionKeysViewController>(sharedAs<FunctionKeysViewController>()),
        &FunctionKeysViewController::willResignActive, pf::kApplicationWillResignActiveNotification);
    setupHotKeyNames();
    setupView();
}

// --- Hot keys ----------------------------------------------------------------------------

void FunctionKeysViewController::setHotKeyNames(const std::optional<std::vector<std::string>>& names) {
    hotkeyNames_ = names;
    if (isViewLoaded()) setupHotKeyNames();
}

// A "HOTKEYS" record with the command word and four names titles the keys; anything shorter
// leaves the titles as they were.
void FunctionKeysViewController::setupHotKeyNames() {
    if (!hotkeyNames_ || hotkeyNames_->size() < 5) return;
    // Element 0 is the command word, hence i + 1. Only the title changes; the accessibility label
    // remains the "HK" name.
    for (std::size_t i = 0; i < hotkeyButtons_.size(); ++i) hotkeyButtons_[i]->setTitle((*hotkeyNames_)[i + 1]);
}

// --- Layout ------------------------------------------------------------------------------

void FunctionKeysViewController::setInputAccessory(std::shared_ptr<pf::View> toolbar) {
    if (!toolbar) return;
    view()->addSubview(toolbar);
    inputAccessoryView_ = toolbar;
    setupView();
}

void FunctionKeysViewController::setupView() {
    const pf::Rect bounds = view()->bounds();
    // A toolbar that has since moved to another parent is left alone, as its frame is then not
    // this panel's to set.
    if (auto accessory = inputAccessoryView_.lock(); accessory && accessory->superview().get() == view().get()) {
        accessory->setFrame({0, 0, accessory->frame().width(), accessory->frame().height()});
    }
    // The strip for the toolbar is kept free even when there is none, so the keys do not move when
    // one arrives.
    contentView_->setFrame({0, kAccessoryHeight, bounds.width(), bounds.height() - kAccessoryHeight});
    layoutButtons();
}

void FunctionKeysViewController::layoutButtons() {
    // At the full height of 256 the content is 216 high, so a key gets (216 - 50) / 5 = 33.2. Rows
    // then start 43.2 apart, with 5 above the first and 5 below the last.
    const double keyHeight = (contentView_->bounds().height() - 5 * kSpacingY) / 5;
    positionButtonArray(hotkeyButtons_, 0, 3, 0, keyHeight);
    positionButtonArray(functionButtons_, 0, 6, 1, keyHeight);
    positionButtonArray(functionButtons_, 7, 13, 2, keyHeight);
    positionButtonArray(miscButtons_, 0, 4, 3, keyHeight);
    positionButtonArray(miscButtons_, 5, 9, 4, keyHeight);
}

// A row of n keys shares the view's width; each key has a grey rounded background.
template <std::size_t N>
void FunctionKeysViewController::positionButtonArray(const std::array<std::shared_ptr<pf::Button>, N>& buttons,
                                                     std::size_t start, std::size_t end, int row, double keyHeight) {
    const double width = view()->bounds().width();
    const double screenWidth = pf::Screen::main().bounds().width();
    const auto n = static_cast<double>(end - start + 1);
    // `start` and `end` are both included. For 5 keys in a width of 320, each is (320 - 30) / 5 =
    // 58 wide; with the view as wide as the screen, the first starts at 3 and the last ends at
    // 317.
    const double keyWidth = (width - kSpacingX * n) / n;
    double x = (width - screenWidth) / 2 + kSpacingX / 2;
    const double y = 5 + row * (kSpacingY + keyHeight);
    for (std::size_t i = start; i <= end; ++i) {
        auto& button = buttons[i];
        button->setFrame({x, y, keyWidth, keyHeight});
        button->setBackgroundColor(kKeyGrey);
        button->layer().cornerRadius = kCornerRadius;
        x += keyWidth + kSpacingX;
    }
}

// --- Keys --------------------------------------------------------------------------------

void FunctionKeysViewController::buttonDown(const std::shared_ptr<pf::Button>& button) {
    // Button and image share contentView_ as parent, so the frame can be taken over unchanged.
    highlightImage_->setFrame(button->frame());
    contentView_->addSubview(highlightImage_);
    contentView_->bringSubviewToFront(highlightImage_);
}

void FunctionKeysViewController::endHighlight() { highlightImage_->removeFromSuperview(); }

// With the delegate gone the key is dropped, but the highlight still ends. Repeats come through
// here too, so the first one clears the highlight while the finger is still down.
void FunctionKeysViewController::sendKey(const std::string& key) {
    if (auto delegate = delegate_.lock()) delegate->sendKeyWithName(key, capitalized(key));
    endHighlight();
}

void FunctionKeysViewController::sendHotKey(const std::string& key, const std::string& name) {
    if (auto delegate = delegate_.lock()) delegate->hotKeyDown(key, name);
    endHighlight();
}

void FunctionKeysViewController::startKeySend(const std::string& key) {
    gotKeyDown_ = false;
    isSendingKey_ = true;
    pressWindow_ = view()->window();
    // Drops a timer left by another arrow, so two chains of repeats never run together. The name
    // must match the one given to performAfter().
    pf::RunLoop::main().cancelPerforms(this, "startKeySendGo");
    pf::RunLoop::main().performAfter(kRepeatDelay, std::weak_ptr<FunctionKeysViewController>(sharedAs<FunctionKeysViewController>()),
                                     "startKeySendGo", [this, key] { startKeySendGo(key); });
}

void FunctionKeysViewController::startKeySendGo(const std::string& key) {
    // If sendKey() below leads to the press being ended, the next repeat is still queued after it;
    // this check stops that one.
    if (!isSendingKey_) return;
    // Taken off the screen under the finger: its release may never reach the key.
    if (view()->window() != pressWindow_.lock()) return abandonKeySend();
    // Set before sending, so a press that ends during the delegate's call already counts as sent.
    gotKeyDown_ = true;
    sendKey(key);
    pf::RunLoop::main().performAfter(kRepeatInterval, std::weak_ptr<FunctionKeysViewController>(sharedAs<FunctionKeysViewController>()),
                                     "startKeySendGo", [this, key] { startKeySendGo(key); });
}

// Stops the repeat as well as answering whether it ever fired. gotKeyDown_ is left as it is, so
// asking again gives the same answer until the next press.
bool FunctionKeysViewController::didSendKey() {
    isSendingKey_ = false;
    pf::RunLoop::main().cancelPerforms(this, "startKeySendGo");
    return gotKeyDown_;
}

// The press is over for good: no more repeats, and its release sends nothing.
void FunctionKeysViewController::abandonKeySend() {
    didSendKey();
    // Makes a late release look already sent. The next startKeySend() clears it, so only this
    // press is muted.
    gotKeyDown_ = true;
    endHighlight();
}

void FunctionKeysViewController::willResignActive(const pf::Notification&) {
    // Only an arrow being held sets the flag; other keys send on release and have no timer to
    // stop.
    if (isSendingKey_) abandonKeySend();
}

} // namespace trevlin
