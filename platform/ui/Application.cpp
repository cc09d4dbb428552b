/*
 * Holds the running application's state and passes events, life-cycle changes and display passes
 * on to windows, controllers and the delegate. The instance sits in one static slot that main() or
 * setShared() fills and shared() fills on demand. Life-cycle methods share a pattern: check or
 * change the state, call the delegate if there is one, then post the notification. Windows
 * register themselves here, and the sorted copy from windows() serves every walk over them. The
 * key window and first responder are held weakly, so they may vanish between calls.
 */
#include "platform/ui/Application.h"

#include <algorithm>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TouchRouter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {
// A function-local static is built on first use, so the slot works even when another file's static
// initialiser asks for it. Returning a reference lets callers read and replace the pointer.
std::shared_ptr<Application>& sharedSlot() {
    static std::shared_ptr<Application> app;
    return app;
}
} // namespace

Application::Application()
    : keyboard_(std::make_unique<Keyboard>()), animator_(std::make_shared<Animator>()),
      router_(std::make_unique<TouchRouter>()) {}

// Defined here because the unique_ptr members need the full Keyboard and TouchRouter types to
// delete them.
Application::~Application() = default;

// Every touch event asks for the application: no reference count is touched on the way.
Application& Application::shared() {
    auto& slot = sharedSlot();
    // The reference handed out holds no ownership: after setShared() installs another instance, it
    // is valid only while someone else owns the old one.
    if (!slot) slot = std::make_shared<Application>();
    return *slot;
}

std::shared_ptr<Application> Application::sharedPtr() {
    shared();
    return sharedSlot();
}

void Application::setShared(std::shared_ptr<Application> app) { sharedSlot() = std::move(app); }

int Application::main(const std::shared_ptr<Application>& principal, const std::shared_ptr<ApplicationDelegate>& delegate,
                      const Dictionary& launchOptions) {
    // Installed before launching, so a delegate callback that calls shared() gets the principal,
    // not a plain Application made on demand. The principal must not be null.
    setShared(principal);
    principal->setDelegate(delegate);
    principal->launch(launchOptions);
    RunLoop::main().run();
    return 0;
}

[[gnu::hot]] void Application::sendEvent(const Event& event) {
    if (event.type() == EventType::Touches) {
        // An event whose window is gone is dropped here, and touches never reach the motion code
        // below.
        if (auto window = event.window()) window->sendEvent(event);
        return;
    }
    // The locked pointer keeps the target alive while its handler runs, even if the handler drops
    // the other owners.
    std::shared_ptr<Responder> target = firstResponder();
    if (!target) {
        auto key = keyWindow();
        if (key && key->rootViewController()) {
            target = key->rootViewController();
        } else {
            // A key window without a root controller takes the motion itself; with no key window
            // the target stays null and the event is dropped.
            target = key;
        }
    }
    if (!target) return;
    switch (event.motionPhase()) {
    case MotionPhase::Began: target->motionBegan(event.subtype(), event); break;
    case MotionPhase::Ended: target->motionEnded(event.subtype(), event); break;
    case MotionPhase::Cancelled: target->motionCancelled(event.subtype(), event); break;
    }
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    auto out = windows_;
    // The stable sort keeps registration order within a level: A at 0, B at 1 and C at 0 come out
    // as A, C, B. Sorting a copy leaves windows_ in registration order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void Application::registerWindow(const std::shared_ptr<Window>& window) {
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
}

void Application::unregisterWindow(const Window* window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; }),
                   windows_.end());
    // No other window is promoted, and no notification is posted, when the key window goes.
    if (keyWindow().get() == window) keyWindow_.reset();
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    if (keyWindow() == window) return;
    keyWindow_ = window;
    NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification, window.get());
}

void Application::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void Application::setStatusBarOrientation(InterfaceOrientation o) {
    if (o == statusBarOrientation_) return;
    // Observers of the first notification still read the old orientation, those of the second the
    // new one.
    post(kApplicationWillChangeStatusBarOrientationNotification);
    statusBarOrientation_ = o;
    post(kApplicationDidChangeStatusBarOrientationNotification);
}

bool Application::launch(const Dictionary& launchOptions) {
    // The delegate's answer is only passed back: even on false the notification is posted and the
    // application becomes active.
    const bool ok = delegate_ ? delegate_->applicationDidFinishLaunchingWithOptions(*this, launchOptions) : true;
    post(kApplicationDidFinishLaunchingNotification);
    becomeActive();
    return ok;
}

void Application::becomeActive() {
    if (state_ == ApplicationState::Active) return;
    // Set before the callbacks, so they read Active, and a nested becomeActive() returns at once.
    state_ = ApplicationState::Active;
    if (delegate_) delegate_->applicationDidBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
    if (state_ != ApplicationState::Active) return;
    // Before the delegate hears of it: a release a cancelled touch sends still finds the link up.
    router_->cancelAll();
    state_ = ApplicationState::Inactive;
    if (delegate_) delegate_->applicationWillResignActive(*this);
    post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
    if (state_ == ApplicationState::Background) return;
    // From Active this sends the resign callbacks first; from Inactive it returns early without
    // cancelling anything.
    resignActive();
    router_->cancelAll();  // touches that came down while inactive
    state_ = ApplicationState::Background;
    if (delegate_) delegate_->applicationDidEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background) return;
    // The delegate and observers run while the state still reads Background; it changes only
    // afterwards.
    if (delegate_) delegate_->applicationWillEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    state_ = ApplicationState::Inactive;
    becomeActive();
}

void Application::terminate() {
    if (delegate_) delegate_->applicationWillTerminate(*this);
    post(kApplicationWillTerminateNotification);
    // Stopped last, so the delegate and observers have run before main() gets control back from
    // the run loop.
    RunLoop::main().stop();
}

void Application::receiveMemoryWarning() {
    if (delegate_) delegate_->applicationDidReceiveMemoryWarning(*this);
    post(kApplicationDidReceiveMemoryWarningNotification);
    forEachShownController([](ViewController& c) { c.didReceiveMemoryWarning(); });
}

void Application::forEachShownController(const std::function<void(ViewController&)>& fn) {
    // The loop walks a copy holding strong references, so fn may register or unregister windows
    // without upsetting it.
    for (const auto& window : windows()) {
        if (auto root = window->rootViewController()) root->forEachController(fn);
    }
}

bool Application::handleOpenURL(const std::string& url, const std::string& sourceApplication) {
    return delegate_ && delegate_->applicationOpenURLSourceApplicationAnnotation(*this, url, sourceApplication, Value());
}

void Application::performShortcutItem(const ShortcutItem& item, std::function<void(bool)> completion) {
    // Without a delegate the answer is false at once, so completion must be callable. With one,
    // answering is left to the delegate.
    if (!delegate_) return completion(false);
    delegate_->applicationPerformActionForShortcutItemCompletionHandler(*this, item, std::move(completion));
}

bool Application::openURL(const std::string& url) {
    // Recorded before the opener runs, so refused and repeated URLs are listed too.
    openedURLs_.push_back(url);
    return urlOpener_ ? urlOpener_(url) : true;
}

void Application::updateDisplay() {
    for (const auto& window : windows()) {
        // Layout comes first so that drawing uses the settled frames.
        window->layoutIfNeeded();
        window->displayIfNeeded();
    }
}

} // namespace pf
