#pragma once
// The hub's view of the module holder (the remote panel: media, web, presentation and dock
// modules), and the role the hub plays for it. The holder's view is 257 points high and
// slides in under the trackpad as keyboard surface 3. It also answers the handler's module,
// dock and media-view roles, which the hub wires. Main thread only.

#include <memory>
#include <string>

#include "Classes/connection/AppLauncherDelegate.h"
#include "Classes/connection/MediaViewDelegate.h"
#include "Classes/connection/ModuleDelegate.h"
#include "platform/ui/TextField.h"

namespace pf {
class View;
}

namespace trevlin {

class MediaInfoPanel;

// What the presentation remote on screen shows, for hosts that report the screen.
struct PresentationScreen {
    std::string counter;  // the start button: "Start", or "slide/count" while a show runs
    std::string title;    // the current slide's title
    std::string notes;
    std::string timer;    // the talk timer (the full remote only)
};

class ModuleHolderDelegate {
public:
    virtual ~ModuleHolderDelegate() = default;

    // The system keyboard of that type (a URL keyboard for the web module, ...).
    virtual void showKeyboardControlOfType(pf::KeyboardType type) = 0;
    virtual void hideKeyboardOfType(pf::KeyboardType type) = 0;
    virtual void enterKeyboardReturn() = 0;
    virtual void animateMessage(const std::string& text) = 0;
    virtual void showFileBrowser() = 0;
    virtual void addMediaInfoViewController(std::shared_ptr<MediaInfoPanel> panel) = 0;
};

class ModuleHolder {
public:
    virtual ~ModuleHolder() = default;

    virtual std::shared_ptr<pf::View> view() = 0;
    virtual void mediaMode() = 0;
    virtual void webMode() = 0;
    virtual void presentationMode() = 0;
    // The dock of the computer's applications (the toolbar's home button).
    virtual void appLauncherMode() = 0;
    // The volume pop-up (a long press on the toolbar's media button).
    virtual void showMediaExtraMenu() = 0;
    virtual bool isPresentationMode() const = 0;
    // Moved into view / about to move out.
    virtual void activate() = 0;
    virtual void screenWillHide() = 0;
    virtual void postDisconnectCleanup() = 0;
    // Whether the system keyboard covers it.
    virtual void coverUp(bool covered) = 0;
    // The keyboard toolbar, shown along the holder's top edge while the holder is up.
    virtual void setInputAccessory(std::shared_ptr<pf::View> toolbar) = 0;

    virtual std::shared_ptr<ModuleDelegate> moduleDelegate() = 0;
    virtual std::shared_ptr<AppLauncherDelegate> dock() = 0;
    virtual std::shared_ptr<MediaViewDelegate> mediaViewDelegate() = 0;

    // A hardware volume button in presentation mode: the next slide (true) or the previous;
    // false, and nothing sent, while no presentation remote is shown.
    virtual bool sendPresentationAdvance(bool next) { (void)next; return false; }
    // The presentation remote's screen; empty while none is shown.
    virtual PresentationScreen presentationScreen() const { return {}; }
};

} // namespace trevlin
