#pragma once
// Counts a page view each time a watched navigation controller shows a view controller or a
// watched tab-bar controller's tab is chosen. It follows the notifications the two
// controllers post after their delegate's did-show and did-select, so it never takes the
// application's delegate's place and nothing needs passing on; the platform knows nothing of
// it. Each page view goes to the current session (the runner), which keeps only those more
// than 0.3 s apart.
//
// createDelegateOnTarget() keeps the controller and its watcher in a process-wide list until
// destroyDelegateOnTarget(). Main thread (the controllers post there).

#include <memory>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace tally {

class TallyPageViewDelegate final {
    struct Key {};

public:
    // Nothing for a controller that is neither a navigation nor a tab-bar controller, or one
    // already watched.
    static void createDelegateOnTarget(const std::shared_ptr<pf::ViewController>& controller);
    // Stops watching `controller`; nothing when it is not watched.
    static void destroyDelegateOnTarget(const std::shared_ptr<pf::ViewController>& controller);

    TallyPageViewDelegate(Key, std::shared_ptr<pf::ViewController> target, const char* notification);
    ~TallyPageViewDelegate();
    TallyPageViewDelegate(const TallyPageViewDelegate&) = delete;
    TallyPageViewDelegate& operator=(const TallyPageViewDelegate&) = delete;

    const std::shared_ptr<pf::ViewController>& target() const { return target_; }

private:
    const std::shared_ptr<pf::ViewController> target_;
    pf::NotificationCenter::ObserverToken observer_;
};

} // namespace tally
