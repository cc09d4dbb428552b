#include "Classes/shell/HiddenFieldTyping.h"

#include <algorithm>

#include "Classes/shell/KeyboardToolbar.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Keyboard.h"
#include "platform/values/Text.h"

namespace trevlin {

namespace {

constexpr pf::Rect kFieldFrame{0, 60, 320, 150};
constexpr pf::Rect kHiddenFrame{0, -200, 320, 150};
constexpr const char* kTwoSpaces = "  ";

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes the two texts share at their start, ending on a character boundary.
std::size_t commonPrefix(const std::string& a, const std::string& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    while (n > 0 && ((n < a.size() && isContinuation(a[n])) || (n < b.size() && isContinuation(b[n])))) --n;
    return n;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Joins the code point before it into one emoji: a joiner and what follows it, a variation
// selector, a skin tone, a tag or a keycap.
bool joinsEmoji(char32_t before, char32_t c) {
    return c == 0x200D || before == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F) || c == 0x20E3;
}

// Characters as the user sees them, each deleted by one key on the phone and one backspace
// on the computer: a code point, or a whole emoji sequence (a flag, a skin tone, a family),
// though it is several code points.
std::size_t characterCount(std::string_view text) {
    const auto points = pf::decodeUtf8(text);
    if (!points) return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
    std::size_t count = 0;
    char32_t before = 0;
    bool flagOpen = false;  // a regional indicator still waiting for its pair
    for (const char32_t c : *points) {
        const bool pairsFlag = flagOpen && isRegionalIndicator(c);
        if (count == 0 || !(pairsFlag || joinsEmoji(before, c))) ++count;
        flagOpen = isRegionalIndicator(c) && !pairsFlag;
        before = c;
    }
    return count;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::shared_ptr<HiddenFieldTyping> HiddenFieldTyping::create(std::shared_ptr<pf::TextField> field,
                                                             std::shared_ptr<pf::Label> typedText,
                                                             std::shared_ptr<CorvaneProtocolHandler> handler,
                                                             std::weak_ptr<TypingHost> host) {
    auto typing = std::make_shared<HiddenFieldTyping>(Key{}, std::move(field), std::move(typedText),
                                                      std::move(handler), std::move(host));
    typing->field_->setDelegate(typing);
    typing->observer_ = pf::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<HiddenFieldTyping>(typing), &HiddenFieldTyping::textFieldTextDidChange,
        pf::kTextFieldTextDidChangeNotification, typing->field_.get());
    return typing;
}

HiddenFieldTyping::HiddenFieldTyping(Key, std::shared_ptr<pf::TextField> field, std::shared_ptr<pf::Label> typedText,
                                     std::shared_ptr<CorvaneProtocolHandler> handler, std::weak_ptr<TypingHost> host)
    : field_(std::move(field)), typedText_(std::move(typedText)), handler_(std::move(handler)), host_(std::move(host)) {
    field_->setFont(pf::Font::boldSystemFont(36));
    field_->setTextColor(pf::Color::white(1));
    field_->setBackgroundColor(pf::Color::clear());
    field_->setTextAlignment(pf::TextAlignment::Center);
    field_->setKeyboardAppearance(pf::KeyboardAppearance::Alert);
    field_->setAutocapitalizationType(pf::AutocapitalizationType::None);
    field_->setTag(1);
    setKeyBuffer(false);
    clearTextField();
}

HiddenFieldTyping::~HiddenFieldTyping() {
    pf::NotificationCenter::defaultCenter().removeObserver(observer_);
    pf::RunLoop::main().cancelPerforms(this);
}

template <class F>
void HiddenFieldTyping::after(pf::TimeInterval delay, const char* name, F fn) {
    pf::RunLoop::main().cancelPerforms(this, name);
    pf::RunLoop::main().performAfter(delay, weak_from_this(), name, std::function<void()>(std::move(fn)));
}

KeyboardToolbar* HiddenFieldTyping::toolbar() const {
    auto host = host_.lock();
    return host ? host->typingToolbar() : nullptr;
}

void HiddenFieldTyping::setKeyBuffer(bool on) {
    // Text typed under the old mode ends under it: held-back text goes out, text already
    // sent does not go out again.
    if (on != keyBuffer_ && field_->text() != kSentinel) enteredTextDone();
    keyBuffer_ = on;
    field_->setAutocorrectionType(on ? pf::AutocorrectionType::Yes : pf::AutocorrectionType::No);
    layoutField();
}

// With KeyBuffer on the field shows what gathers in it; otherwise the label echoes instead.
void HiddenFieldTyping::layoutField() {
    field_->setFrame(keyBuffer_ ? kFieldFrame : kHiddenFrame);
    field_->setHidden(!keyBuffer_);
    if (keyBuffer_) typedText_->setHidden(true);
    else typedText_->setHidden(false);
}

bool HiddenFieldTyping::textFieldShouldChangeCharactersInRangeReplacementString(pf::TextField& field, pf::TextRange,
                                                                                const std::string& replacement) {
    auto* bar = toolbar();
    if (!bar || !bar->isShiftOn() || replacement.empty()) return true;
    field.setText(field.text() + pf::uppercase(replacement));
    textFieldTextDidChangeAction();
    return false;
}

bool HiddenFieldTyping::textFieldShouldReturn(pf::TextField&) {
    enterKeyboardReturn();
    return false;
}

void HiddenFieldTyping::textFieldTextDidChangeAction() {
    const std::string text = field_->text();
    // Dictation's placeholder while it listens.
    if (pf::utf16Length(text) == 2 && endsWith(text, pf::kObjectReplacementCharacter)) return;
    layoutField();
    auto* bar = toolbar();
    const bool modifierDown = bar && bar->isModifierDown();
    const std::size_t prefix = commonPrefix(prevText_, text);
    std::size_t removed = characterCount(std::string_view(prevText_).substr(prefix));
    // What the key buffer held never reached the computer: only the sentinel stands for a key there.
    if (keyBuffer_) removed = prefix == 0 && prevText_.starts_with(kSentinel) ? 1 : 0;
    const std::string inserted = text.substr(prefix);
    prevText_ = text;

    if (keyBuffer_ && !modifierDown && !text.empty() && text != kTwoSpaces) {
        after(kEchoDelay, "showTypedText", [this] { showTypedText(); });
        return;
    }
    // The computer's text loses what the field lost, one character at a time.
    for (std::size_t i = 0; i < removed; ++i) sendKeyChar("BACKSPACE");
    if (text.empty()) {
        clearTextField();
    } else if (!inserted.empty()) {
        if (text == kTwoSpaces) {
            sendKeyChar(" ");
            clearTextField();
        } else if (modifierDown) {
            // What the key buffer gathered before this key was typed before it.
            if (keyBuffer_) {
                const std::string held = text.substr(0, prefix);
                queueKeys(held.starts_with(kSentinel) ? held.substr(1) : held, {});
            }
            send([this, inserted, modifiers = bar->getModifierString()] {
                handler_->sendKeyChar(inserted, modifiers);
            });
            bar->resetButtons();
            if (auto host = host_.lock()) host->animateMessage(inserted);
            clearTextField();
        } else if (pf::utf16Length(inserted) < 2) {
            sendKeyChar(inserted);
        } else {
            sendWord(inserted);
        }
    }
    after(kEchoDelay, "showTypedText", [this] { showTypedText(); });
}

// The key takes the modifiers held now, even when it has to wait its turn.
void HiddenFieldTyping::sendKeyChar(const std::string& key) {
    auto* bar = toolbar();
    send([this, key, modifiers = bar ? bar->getModifierString() : std::string()] {
        handler_->sendKeyChar(key, modifiers);
    });
    if (bar) bar->resetButtons();
}

void HiddenFieldTyping::sendWord(const std::string& text) {
    if (pf::utf16Length(text) <= 1) return;
    send([this, text] { handler_->sendWord(text); });
    if (auto* bar = toolbar()) bar->resetButtons();
}

void HiddenFieldTyping::showTypedText() {
    typedText_->setFont(pf::Font::named("Helvetica Neue", 42));
    if (auto parent = typedText_->superview()) parent->bringSubviewToFront(typedText_);
    if (typedText_->alpha() == 0) {
        typedText_->setText({});
        typedText_->setAlpha(1);
    }
    typedText_->setText(field_->text());
    // Only the echo's own end is rescheduled: a pending Return must survive typing.
    after(keyBuffer_ ? kEchoTimeBuffered : kEchoTime, "enteredTextDone", [this] { enteredTextDone(); });
}

void HiddenFieldTyping::enteredTextDone() {
    pf::RunLoop::main().cancelPerforms(this, "enteredTextDone");
    sendCurrentText();
    typedText_->setAlpha(0);
    pf::Application::shared().animator().schedule(0, kEchoFade, {});
    clearTextField();
}

void HiddenFieldTyping::sendCurrentText() {
    if (!keyBuffer_) return;
    if (auto* bar = toolbar(); bar && bar->isModifierDown()) return;
    const std::string text = field_->text();
    // The sentinel can be deleted like any character; then all the text was typed.
    const std::string typed = text.starts_with(kSentinel) ? text.substr(1) : text;
    if (typed.empty()) return;
    sendKeyboardBuffer(typed);
}

// One key per character, 0.05 s apart, without holding up the main loop. The modifiers held
// now go with the first key only and are released, as if the keys went out at once: a
// modifier tapped while they go out is kept for the key typed next.
void HiddenFieldTyping::sendKeyboardBuffer(const std::string& rest) {
    auto* bar = toolbar();
    queueKeys(rest, bar ? bar->getModifierString() : std::string());
    if (bar) bar->resetButtons();
}

// One record per character, paced, `modifiers` on the first only.
void HiddenFieldTyping::queueKeys(const std::string& rest, std::string modifiers) {
    if (rest.empty()) return;
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t next = at + 1;
        while (next < rest.size() && isContinuation(rest[next])) ++next;
        auto record = [this, key = rest.substr(at, next - at), modifiers] { handler_->sendKeyChar(key, modifiers); };
        outgoing_.push_back({std::move(record), at > 0});
        modifiers.clear();
        at = next;
    }
    if (!pumping_) pumpOutgoing();
}

void HiddenFieldTyping::send(std::function<void()> record) {
    outgoing_.push_back({std::move(record), false});
    if (!pumping_) pumpOutgoing();
}

void HiddenFieldTyping::pumpOutgoing() {
    pumping_ = true;
    while (!outgoing_.empty()) {
        const auto record = std::move(outgoing_.front().send);
        outgoing_.pop_front();
        record();
        if (!outgoing_.empty() && outgoing_.front().paced) {
            pf::RunLoop::main().performAfter(kBufferGap, weak_from_this(), "pumpOutgoing", [this] { pumpOutgoing(); });
            return;
        }
    }
    pumping_ = false;
}

void HiddenFieldTyping::clearTextField() {
    field_->setText(kSentinel);
    prevText_ = kSentinel;
    layoutField();
}

void HiddenFieldTyping::enterKeyboardReturn() {
    if (pendingEnterKey_) {
        pendingEnterKey_ = false;
        pf::RunLoop::main().cancelPerforms(this, "sendEnterKey");
        enteredTextDone();
        send([this] { handler_->sendKey("TAB", "Tab"); });
        return;
    }
    pendingEnterKey_ = true;
    after(kDoubleReturn, "sendEnterKey", [this] { sendEnterKey(); });
}

void HiddenFieldTyping::sendEnterKey() {
    if (!pendingEnterKey_) return;
    if (field_->text() == kSentinel) send([this] { handler_->sendKey("ENTER", "Enter"); });
    else if (!keyBuffer_) send([this] { handler_->sendKeyChar("ENTER"); });
    enteredTextDone();
    pendingEnterKey_ = false;
    const auto type = field_->keyboardType();
    if (type == pf::KeyboardType::URL || type == pf::KeyboardType::ASCIICapable) {
        after(kHideKeyboardDelay, "hideKeyboard", [this] {
            if (auto host = host_.lock()) host->hideKeyboard();
        });
    }
}

} // namespace trevlin
