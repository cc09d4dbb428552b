/*
 * Turns taps on a set of buttons into calls on the protocol handler, which is locked anew for each
 * tap and may be gone. The buttons sit in one array indexed by MediaKey, and each reports its
 * press to buttonDown and its tap to click, which picks the call. Next and previous go through
 * clickTrack, which holds a first tap back to see whether a second follows. The number pad is a
 * keyboard raised by a text field placed off screen; what is typed there goes to the handler as
 * keys.
 */
#include "Classes/modules/MediaKeysViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/KeyButton.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// Two names, so that a second tap on one track key does not cancel the step still waiting for the
// other.
constexpr const char* kCallTrackNext = "trackNext";
constexpr const char* kCallTrackPrev = "trackPrev";
constexpr double kEdgeMargin = 6;
constexpr double kPadGap = 12;
constexpr double kKeySize = 44;
constexpr double kPadSize = 150;

using MediaKey = MediaKeysViewController::MediaKey;

// In the order of MediaKey, because loadView casts the index to the key. The assertion below
// checks the count and not the order, so a new key has to be put at the same place in both.
constexpr const char* kLabels[] = {"Play",  "Next",  "Prev", "Forward", "Rewind", "Vol Up", "Vol Down", "Mute",
                                   "Plus",  "Minus", "Menu", "Eject",   "Output", "Keypad", "Custom 1", "Custom 2",
                                   "Custom 3", "Custom 4", "Custom 5", "Custom 6", "Custom 7", "Custom 8"};
static_assert(std::size(kLabels) == MediaKeysViewController::kKeyCount);

// Holds only while the custom keys are the last entries of MediaKey.
bool isCustom(MediaKey key) { return key >= MediaKey::Custom1; }

} // namespace

std::shared_ptr<MediaKeysViewController> MediaKeysViewController::create(std::weak_ptr<CorvaneProtocolHandler> handler) {
    return std::make_shared<MediaKeysViewController>(Key{}, std::move(handler));
}

MediaKeysViewController::MediaKeysViewController(Key, std::weak_ptr<CorvaneProtocolHandler> handler)
    : handler_(std::move(handler)) {}

// A waiting trackStep captures a bare this, so it must not outlive the object.
MediaKeysViewController::~MediaKeysViewController() { pf::RunLoop::main().cancelPerforms(this); }

void MediaKeysViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, pf::Screen::main().bounds().width(), kHeight});
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    highlightImage_ = std::make_shared<pf::ImageView>(pf::Image::named(kHighlightImage, pf::Screen::main().scale()));
    const auto self = sharedAs<MediaKeysViewController>();
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        auto button = makeKeyButton(kLabels[i], self, &MediaKeysViewController::buttonDown,
                                    &MediaKeysViewController::endHighlight,
                                    [key = static_cast<MediaKey>(i)](MediaKeysViewController& owner) { owner.click(key); });
        root->addSubview(button);
        buttons_[i] = std::move(button);
    }
    // Off screen: it only brings up the number pad.
    txtInput_ = std::make_shared<pf::TextField>(pf::Rect{0, 1000, 10, 1});
    txtInput_->setKeyboardType(pf::KeyboardType::NumberPad);
    txtInput_->setKeyboardAppearance(pf::KeyboardAppearance::Dark);
    // The field starts with a character and each typed one takes its place, so the delete key has
    // something to remove. That deletion arrives as an empty text and closes the pad.
    txtInput_->setText("1");
    txtInput_->setDelegate(self);
    root->addSubview(txtInput_);
    // These calls use the buttons and view(), so they come after setView and the loop.
    resetCustomKeys();
    setIsPlaying(isMediaPlaying_);
    layoutButtons();
}

void MediaKeysViewController::setIsPlaying(bool playing) {
    isMediaPlaying_ = playing;
    // Before the view is loaded there is no button to change; the flag is kept and loadView
    // applies it.
    if (!isViewLoaded()) return;
    button(MediaKey::PlayPause)->setImage(pf::Image::named(playing ? kPauseIcon : kPlayIcon, pf::Screen::main().scale()));
}

void MediaKeysViewController::resetCustomKeys() {
    view();
    for (std::size_t i = 0; i < kCustomKeyCount; ++i) {
        // This title also marks a key as unnamed: buttonDown compares with it and shows no
        // highlight.
        buttons_[static_cast<std::size_t>(MediaKey::Custom1) + i]->setTitle(kEmptyString);
    }
}

void MediaKeysViewController::setCustomKeyNames(const std::optional<std::vector<std::string>>& names) {
    // All eight are reset first, so a shorter list leaves nothing of the one before: after five
    // names and then two, keys 3 to 8 show the placeholder.
    resetCustomKeys();
    if (!names) return;
    // Names past the eighth are ignored. An empty name still takes up its place, so the names
    // after it keep their keys.
    for (std::size_t i = 0; i < std::min(names->size(), kCustomKeyCount); ++i) {
        const std::string& name = (*names)[i];
        buttons_[static_cast<std::size_t>(MediaKey::Custom1) + i]->setTitle(name.empty() ? kEmptyString : name);
    }
}

void MediaKeysViewController::buttonDown(const std::shared_ptr<pf::Button>& button) {
    if (button->currentTitle() == kEmptyString) return;
    // One image view serves every key: it is moved to the pressed button and stays in the view
    // until endHighlight.
    highlightImage_->setCenter(button->center());
    view()->addSubview(highlightImage_);
}

void MediaKeysViewController::endHighlight() { highlightImage_->removeFromSuperview(); }

void MediaKeysViewController::click(MediaKey key) {
    // Done before the handler is checked, or a tap made without a handler would leave the
    // highlight on the screen.
    endHighlight();
    const auto handler = handler_.lock();
    if (!handler) return;
    switch (key) {
        case MediaKey::PlayPause: return handler->sendMediaPlayPause();
        case MediaKey::TrackNext: return clickTrack(true);
        case MediaKey::TrackPrev: return clickTrack(false);
        case MediaKey::Forward: return handler->sendMediaTrackForward();
        case MediaKey::Rewind: return handler->sendMediaTrackRewind();
        case MediaKey::VolUp: return handler->sendVolUp();
        case MediaKey::VolDown: return handler->sendVolDown();
        case MediaKey::Mute: return handler->sendVolMute();
        case MediaKey::Plus: return handler->sendMediaPlus();
        case MediaKey::Minus: return handler->sendMediaMinus();
        case MediaKey::Menu: return handler->sendMediaMenu();
        case MediaKey::Eject: return handler->sendMediaEject();
        case MediaKey::Output: return handler->sendGetOutputDevices();
        case MediaKey::Keypad: return setNumPadVisible(!numpadVisible_);
        default: break;
    }
    // The handler gets the custom keys numbered from 1: Custom1 sends 1 and Custom8 sends 8.
    if (isCustom(key)) handler->sendMediaCustom(static_cast<int>(key) - static_cast<int>(MediaKey::Custom1) + 1);
}

// Two taps on next within 0.4 s: the first sets the flag and schedules trackStep, the second finds
// the flag, cancels the step and sends forward. A single tap sends next once the 0.4 s are over. A
// third quick tap counts as a first one again.
void MediaKeysViewController::clickTrack(bool next) {
    // One flag for each direction, so next followed by previous is not taken for a double tap.
    bool& pending = next ? pendingNextClick_ : pendingPrevClick_;
    if (pending) {
        pending = false;
        pf::RunLoop::main().cancelPerforms(this, next ? kCallTrackNext : kCallTrackPrev);
        if (const auto handler = handler_.lock()) next ? handler->sendMediaTrackForward() : handler->sendMediaTrackRewind();
        return;
    }
    pending = true;
    const std::weak_ptr<MediaKeysViewController> weak = sharedAs<MediaKeysViewController>();
    pf::RunLoop::main().performAfter(kDoubleTapInterval, weak, next ? kCallTrackNext : kCallTrackPrev,
                                     [this, next] { trackStep(next); });
}

void MediaKeysViewController::trackStep(bool next) {
    bool& pending = next ? pendingNextClick_ : pendingPrevClick_;
    if (!pending) return;
    // Lowered even when the handler has gone, or the following tap would count as a second one.
    pending = false;
    if (const auto handler = handler_.lock()) next ? handler->sendMediaTrackNext() : handler->sendMediaTrackPrev();
}

void MediaKeysViewController::setNumPadVisible(bool visible) {
    // Callers need not ask for the current state: the module holder passes false whether or not
    // the pad is open.
    if (visible == numpadVisible_) return;
    if (visible) txtInput_->becomeFirstResponder();
    else txtInput_->resignFirstResponder();
    numpadVisible_ = visible;
}

bool MediaKeysViewController::textFieldShouldChangeCharactersInRangeReplacementString(pf::TextField& field,
                                                                                      pf::TextRange,
                                                                                      const std::string& text) {
    if (text.empty()) {
        setNumPadVisible(false);
        return false;
    }
    // The text is replaced here and false returned, so the field does not apply the change itself
    // and holds just the latest input.
    field.setText(text);
    endHighlight();
    if (const auto handler = handler_.lock()) handler->sendKey(text, text);
    return false;
}

void MediaKeysViewController::updateView() { layoutButtons(); }

void MediaKeysViewController::layoutButtons() {
    const double width = view()->bounds().width();
    const double padLeft = (width - kPadSize) / 2;
    // On a view 320 wide the pad starts at (320 - 150) / 2 = 85, which leaves 85 - 6 - 12 = 67 for
    // a custom key. Below a width of 186 the difference is negative and the clamp makes it 0.
    const double customWidth = std::max(0.0, padLeft - kEdgeMargin - kPadGap);
    for (std::size_t i = 0; i < kCustomKeyCount; ++i) {
        const bool left = i < kCustomKeyCount / 2;
        // Keys 1 to 4 go down the left edge and 5 to 8 down the right. Custom 6 has i = 5, so it
        // is second on the right, at y = 44.
        const double y = static_cast<double>(i % 4) * kKeySize;
        const double x = left ? kEdgeMargin : width - kEdgeMargin - customWidth;
        buttons_[static_cast<std::size_t>(MediaKey::Custom1) + i]->setFrame({x, y, customWidth, kKeySize});
    }
    // The central pad: play/pause in the middle, next/prev/forward/rewind around it.
    const double padTop = 0;
    const double mid = padLeft + kPadSize / 2;
    button(MediaKey::PlayPause)->setFrame({mid - kKeySize / 2, padTop + kPadSize / 2 - kKeySize / 2, kKeySize, kKeySize});
    button(MediaKey::TrackPrev)->setFrame({padLeft, padTop + kPadSize / 2 - kKeySize / 2, kKeySize, kKeySize});
    button(MediaKey::TrackNext)->setFrame({padLeft + kPadSize - kKeySize, padTop + kPadSize / 2 - kKeySize / 2, kKeySize, kKeySize});
    button(MediaKey::Plus)->setFrame({mid - kKeySize / 2, padTop, kKeySize, kKeySize});
    button(MediaKey::Minus)->setFrame({mid - kKeySize / 2, padTop + kPadSize - kKeySize, kKeySize, kKeySize});
    button(MediaKey::Rewind)->setFrame({padLeft, padTop, kKeySize, kKeySize});
    button(MediaKey::Forward)->setFrame({padLeft + kPadSize - kKeySize, padTop, kKeySize, kKeySize});
    // Bottom row: mute, volume down and up spread left of the menu key; keypad, eject and
    // output to its right, a quarter of the free space kept at each side.
    const double rowY = kHeight - kKeySize;
    button(MediaKey::Menu)->setFrame({width / 2 - kKeySize / 2, rowY, kKeySize, kKeySize});
    const double half = width / 2 - kKeySize / 2;
    // Three keys need four gaps: one before, two between and one after them. At 320 points half is
    // 138, the gap (138 - 132) / 4 = 1.5 and the step 45.5, which puts the left keys at 1.5, 47
    // and 92.5 and the first right one at 183.5. The view must be at least 308 wide for the gap
    // not to be negative.
    const double margin = (half - 3 * kKeySize) / 4;
    const double step = kKeySize + margin;
    const MediaKey leftRow[] = {MediaKey::Mute, MediaKey::VolDown, MediaKey::VolUp};
    const MediaKey rightRow[] = {MediaKey::Keypad, MediaKey::Eject, MediaKey::Output};
    for (std::size_t i = 0; i < 3; ++i) {
        button(leftRow[i])->setFrame({margin + static_cast<double>(i) * step, rowY, kKeySize, kKeySize});
        button(rightRow[i])->setFrame({width / 2 + kKeySize / 2 + margin + static_cast<double>(i) * step, rowY, kKeySize, kKeySize});
    }
}

} // namespace trevlin
