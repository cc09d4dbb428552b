#pragma once
// One action a pen button can run: a selector sent to a target, once at `start` or, with
// `repeat`, every `repeatRate` seconds while the button is held (first one interval after
// `start`). The host makes shortcuts and offers them to the manager; the manager starts and
// stops them from the pen's button events on the main thread. The target is not retained.

#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Timer.h"

namespace quill {

// What a shortcut's target answers: which selectors it responds to and how it performs one.
// A repeating shortcut passes its timer; a single run passes none.
class QuillShortcutTarget {
public:
    virtual ~QuillShortcutTarget() = default;
    virtual bool respondsToSelector(const std::string& selector) const = 0;
    virtual void performSelector(const std::string& selector, pf::Timer* timer) = 0;
};

class QuillShortcut final {
public:
    // The rate a shortcut usable while the pen is down repeats at when it does (0.2f widened).
    static constexpr double kDefaultRepeatRate = static_cast<double>(0.2f);

    QuillShortcut(std::string descriptiveText, std::string key, std::weak_ptr<QuillShortcutTarget> target,
                  std::string selector);
    // Repeats exactly when `repeatRate` is above 0.
    QuillShortcut(std::string descriptiveText, std::string key, std::weak_ptr<QuillShortcutTarget> target,
                  std::string selector, double repeatRate, bool usableWithStylusDepressed = false);
    QuillShortcut(std::string descriptiveText, std::string key, std::weak_ptr<QuillShortcutTarget> target,
                  std::string selector, bool usableWithStylusDepressed);
    QuillShortcut(std::string shortText, std::string descriptiveText, std::string key,
                  std::weak_ptr<QuillShortcutTarget> target, std::string selector, bool repeat, double repeatRate,
                  bool usableWithStylusDepressed);
    ~QuillShortcut();
    QuillShortcut(const QuillShortcut&) = delete;
    QuillShortcut& operator=(const QuillShortcut&) = delete;

    const std::string& shortText() const { return shortText_; }
    const std::string& descriptiveText() const { return descriptiveText_; }
    const std::string& key() const { return key_; }
    const std::string& selector() const { return selector_; }
    bool repeat() const { return repeat_; }
    double repeatRate() const { return repeatRate_; }
    bool usableWhenStylusDepressed() const { return usableWhenStylusDepressed_; }
    // True while a repeat is running.
    bool isRepeating() const;

    // Restarts: stops a running repeat, then runs once or starts repeating on the current run loop.
    void start();
    void stop();

private:
    std::string shortText_;
    std::string descriptiveText_;
    std::string key_;
    std::weak_ptr<QuillShortcutTarget> target_;
    std::string selector_;
    bool repeat_;
    double repeatRate_;
    bool usableWhenStylusDepressed_;

    mutable std::mutex timerMutex_;
    std::shared_ptr<pf::Timer> timer_;
};

}  // namespace quill
