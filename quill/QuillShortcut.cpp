/*
 * Sends a selector to a weakly held target, once or from a repeating timer. The shorter
 * constructors forward to the full one and differ in how they settle the repeat. start() ends the
 * previous run first, so two timers never run for one shortcut; stop(), which destruction also
 * calls, takes the stored timer out and invalidates it.
 */
#include "quill/QuillShortcut.h"

#include <utility>

namespace quill {

QuillShortcut::QuillShortcut(std::string descriptiveText, std::string key, std::weak_ptr<QuillShortcutTarget> target,
                             std::string selector)
    : QuillShortcut("", std::move(descriptiveText), std::move(key), std::move(target), std::move(selector), false,
                    0.0, false) {}

// A rate of 0.5 repeats every half second; 0 or a negative rate runs once.
QuillShortcut::QuillShortcut(std::string descriptiveText, std::string key, std::weak_ptr<QuillShortcutTarget> target,
                             std::string selector, double repeatRate, bool usableWithStylusDepressed)
    : QuillShortcut("", std::move(descriptiveText), std::move(key), std::move(target), std::move(selector),
                    repeatRate > 0.0, repeatRate, usableWithStylusDepressed) {}

// Stores the default rate but leaves repeating off, so start() sends the selector once. A bool
// picks this overload and a double the previous one; an int fits both equally and does not
// compile.
QuillShortcut::QuillShortcut(std::string descriptiveText, std::string key, std::weak_ptr<QuillShortcutTarget> target,
                             std::string selector, bool usableWithStylusDepressed)
    : QuillShortcut("", std::move(descriptiveText), std::move(key), std::move(target), std::move(selector), false,
                    kDefaultRepeatRate, usableWithStylusDepressed) {}

QuillShortcut::QuillShortcut(std::string shortText, std::string descriptiveText, std::string key,
                             std::weak_ptr<QuillShortcutTarget> target, std::string selector, bool repeat,
                             double repeatRate, bool usableWithStylusDepressed)
    : shortText_(std::move(shortText)),
      descriptiveText_(std::move(descriptiveText)),
      key_(std::move(key)),
      target_(std::move(target)),
      selector_(std::move(selector)),
      repeat_(repeat),
      repeatRate_(repeatRate),
      usableWhenStylusDepressed_(usableWithStylusDepressed) {}

QuillShortcut::~QuillShortcut() { stop(); }

bool QuillShortcut::isRepeating() const {
    std::lock_guard lock(timerMutex_);
    return timer_ != nullptr;
}

void QuillShortcut::start() {
    stop();
    if (repeat_) {
        // The timer holds only the weak target: a released target ends the repeat.
        auto timer = pf::Timer::scheduled(repeatRate_, true, [target = target_, selector = selector_](pf::Timer& t) {
            if (auto alive = target.lock()) {
                alive->performSelector(selector, &t);
            } else {
                t.invalidate();
            }
        });
        std::lock_guard lock(timerMutex_);
        timer_ = std::move(timer);
        return;
    }
    // Locking keeps the target alive during the call; a released target or an unknown selector is
    // passed over silently.
    if (auto alive = target_.lock(); alive && alive->respondsToSelector(selector_)) {
        alive->performSelector(selector_, nullptr);
    }
}

void QuillShortcut::stop() {
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard lock(timerMutex_);
        // Moving leaves timer_ null, so a second stop() does nothing. Invalidating after the lock
        // is released keeps the timer's code from running under this mutex.
        timer = std::move(timer_);
    }
    if (timer) timer->invalidate();
}

}  // namespace quill
