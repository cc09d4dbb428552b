#pragma once
// The running application: its windows, its delegate, its life-cycle state, the first
// responder, the alerts on screen, the simulated keyboard, view animations and the touch
// router. One instance is shared; Application::main() installs the app's principal class
// (which may override sendEvent()), tests install a fresh one per test with setShared().
//
// Life cycle: the host (or a test) drives the transitions; each calls the delegate and posts
// the matching notification on the default NotificationCenter (object: the application).
// Main thread only, but for applicationState(), which the SDKs' queues read too.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/Value.h"
#include "platform/ui/Responder.h"

namespace pf {

class AlertView;
class Animator;
class Application;
class Keyboard;
class TouchRouter;
class Window;

inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

enum class ApplicationState { Active, Inactive, Background };

// Values as the platform numbers them.
enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

// A home-screen quick action.
struct ShortcutItem {
    std::string type;
    std::string localizedTitle;
    std::string localizedSubtitle;
    Value userInfo;
};

// The app delegate; every call is optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary&) { return true; }
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual void applicationDidReceiveMemoryWarning(Application&) {}
    // Another app asked to open `url`; answer whether it was handled.
    virtual bool applicationOpenURLSourceApplicationAnnotation(Application&, const std::string& /*url*/,
                                                              const std::string& /*source*/,
                                                              const Value& /*annotation*/) {
        return false;
    }
    virtual void applicationPerformActionForShortcutItemCompletionHandler(
        Application&, const ShortcutItem&, std::function<void(bool)> completion) {
        completion(false);
    }
};

class Application : public Responder {
public:
    Application();
    ~Application() override;

    static Application& shared();
    static std::shared_ptr<Application> sharedPtr();
    // Installs `app` as the shared application (null: a plain one is made on next use).
    static void setShared(std::shared_ptr<Application> app);

    // Runs an app: installs the principal application and the delegate, launches, becomes
    // active, and runs the main run loop until terminate(). Returns the exit status.
    static int main(const std::shared_ptr<Application>& principal,
                    const std::shared_ptr<ApplicationDelegate>& delegate, const Dictionary& launchOptions = {});

    // The delegate is kept (strongly) for the application's lifetime.
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // Passes every event to its destination: touches to their window, motion to the first
    // responder (else the key window's root view controller). The principal class may
    // override it to look at events first, and must call this to deliver them.
    virtual void sendEvent(const Event& event);

    // Visible windows, back to front.
    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }

    // --- Life cycle, driven by the host
    ApplicationState applicationState() const { return state_; }
    bool launch(const Dictionary& launchOptions = {});  // did finish launching, then active
    // Cancels every touch down first (TouchRouter::cancelAll), as going away does.
    void resignActive();
    void enterBackground();  // resigns first when active; cancels touches down as well
    void enterForeground();  // will enter foreground, then active
    void becomeActive();
    // Will terminate, then stops the main run loop.
    void terminate();
    // Delegate, notification, then didReceiveMemoryWarning() of every view controller shown.
    void receiveMemoryWarning();
    // Another app opens `url` in this one.
    bool handleOpenURL(const std::string& url, const std::string& sourceApplication = {});
    void performShortcutItem(const ShortcutItem& item, std::function<void(bool)> completion);

    // --- Flags and services
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    // A change is announced by the will-change and did-change notifications around it.
    void setStatusBarOrientation(InterfaceOrientation o);
    const std::vector<ShortcutItem>& shortcutItems() const { return shortcutItems_; }
    void setShortcutItems(std::vector<ShortcutItem> items) { shortcutItems_ = std::move(items); }
    // Opening a URL is recorded (openedURLs()) and handed to the opener when one is set;
    // answers the opener's result, true without one.
    bool openURL(const std::string& url);
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    void setURLOpener(std::function<bool(const std::string&)> opener) { urlOpener_ = std::move(opener); }

    // Alerts currently shown, oldest first (the last one is in front).
    const std::vector<std::shared_ptr<AlertView>>& visibleAlerts() const { return alerts_; }

    Keyboard& keyboard() { return *keyboard_; }
    Animator& animator() { return *animator_; }
    TouchRouter& touchRouter() { return *router_; }

    // Lays out and draws what is marked, in every visible window.
    void updateDisplay();

private:
    friend class AlertView;
    friend class Responder;
    friend class Window;

    void registerWindow(const std::shared_ptr<Window>& window);
    void unregisterWindow(const Window* window);
    void setKeyWindow(const std::shared_ptr<Window>& window);
    void post(const char* name);
    void forEachShownController(const std::function<void(class ViewController&)>& fn);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
    std::weak_ptr<Responder> firstResponder_;
    std::vector<std::shared_ptr<AlertView>> alerts_;
    std::vector<ShortcutItem> shortcutItems_;
    std::vector<std::string> openedURLs_;
    std::function<bool(const std::string&)> urlOpener_;
    std::unique_ptr<Keyboard> keyboard_;
    std::shared_ptr<Animator> animator_;
    std::unique_ptr<TouchRouter> router_;
    std::atomic<ApplicationState> state_{ApplicationState::Inactive};
    InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
    bool idleTimerDisabled_ = false;
    bool statusBarHidden_ = false;
};

} // namespace pf
