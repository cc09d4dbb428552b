#pragma once
// Typing through the hub's hidden text field. A one-character sentinel (a space) always
// starts the field, so the keyboard's delete key makes a change even when nothing was typed.
// Each change of the text becomes key records: the characters removed since the last change
// (one "BACKSPACE" each), then what was inserted (one key, or a word for a completion or a
// paste). With KeyBuffer on, the text gathers in the field and goes out, key by key, when
// typing ends. Return sends "ENTER"; two Returns within 0.2 s send "TAB" instead. What was
// typed is echoed in the hub's typed-text label.
//
// Owned by the hub; holds the field, the label and the handler, the hub weakly. Its delayed
// calls are its own: cancelling one never touches the hub's. Main thread only.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/shell/TypingSurface.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

namespace trevlin {

class HiddenFieldTyping final : public TypingSurface,
                                public pf::TextFieldDelegate,
                                public std::enable_shared_from_this<HiddenFieldTyping> {
    struct Key {};

public:
    static constexpr const char* kSentinel = " ";
    static constexpr pf::TimeInterval kEchoDelay = 0.2;
    static constexpr pf::TimeInterval kDoubleReturn = 0.2;
    static constexpr pf::TimeInterval kEchoTimeBuffered = 4.0;
    static constexpr pf::TimeInterval kEchoTime = 2.0;
    static constexpr pf::TimeInterval kBufferGap = 0.05;
    static constexpr pf::TimeInterval kHideKeyboardDelay = 0.5;
    static constexpr pf::TimeInterval kEchoFade = 1.0;

    static std::shared_ptr<HiddenFieldTyping> create(std::shared_ptr<pf::TextField> field,
                                                     std::shared_ptr<pf::Label> typedText,
                                                     std::shared_ptr<CorvaneProtocolHandler> handler,
                                                     std::weak_ptr<TypingHost> host);
    HiddenFieldTyping(Key, std::shared_ptr<pf::TextField> field, std::shared_ptr<pf::Label> typedText,
                      std::shared_ptr<CorvaneProtocolHandler> handler, std::weak_ptr<TypingHost> host);
    ~HiddenFieldTyping() override;

    // --- TypingSurface
    void enterKeyboardReturn() override;
    void setKeyBuffer(bool on) override;

    // --- pf::TextFieldDelegate
    bool textFieldShouldChangeCharactersInRangeReplacementString(pf::TextField& field, pf::TextRange range,
                                                                 const std::string& replacement) override;
    bool textFieldShouldReturn(pf::TextField&) override;
    bool textFieldShouldClear(pf::TextField&) override { return false; }

private:
    void textFieldTextDidChange(const pf::Notification&) { textFieldTextDidChangeAction(); }
    void textFieldTextDidChangeAction();
    void sendKeyChar(const std::string& key);
    void sendWord(const std::string& text);
    void showTypedText();
    void enteredTextDone();
    void sendCurrentText();
    void sendKeyboardBuffer(const std::string& rest);
    void queueKeys(const std::string& rest, std::string modifiers);
    void send(std::function<void()> record);
    void pumpOutgoing();
    void clearTextField();
    void sendEnterKey();
    void layoutField();
    template <class F>
    void after(pf::TimeInterval delay, const char* name, F fn);
    KeyboardToolbar* toolbar() const;

    const std::shared_ptr<pf::TextField> field_;
    const std::shared_ptr<pf::Label> typedText_;
    const std::shared_ptr<CorvaneProtocolHandler> handler_;
    const std::weak_ptr<TypingHost> host_;
    pf::NotificationCenter::ObserverToken observer_{};
    // The field's text after the last handled change.
    std::string prevText_ = kSentinel;
    bool keyBuffer_ = false;
    bool pendingEnterKey_ = false;
    // Records leave in the order they were made: a buffer going out key by key holds back
    // whatever comes after it.
    struct Outgoing {
        std::function<void()> send;
        bool paced;  // goes kBufferGap after the record before it
    };
    std::deque<Outgoing> outgoing_;
    bool pumping_ = false;
};

} // namespace trevlin
