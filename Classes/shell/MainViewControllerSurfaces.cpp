// The hub's input surfaces: which one is up, moving between them, the modal screens, the
// layout and the orientations they allow.
#include <array>

#include "Classes/shell/MainViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/TrackpadView.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// The order in which another surface is looked for (and hidden) before one is shown.
constexpr std::array kSurfaceOrder{KeyboardSurface::System, KeyboardSurface::NumberPad, KeyboardSurface::FunctionKeys,
                                   KeyboardSurface::Remote, KeyboardSurface::Tablet};

} // namespace

// Both pads come off the view first, so whichever is chosen goes back alone, at index 0 and behind
// the other subviews. Any type other than 1 becomes 0, and so does type 1 when motionPointer()
// gives null: the hub then falls back to the trackpad.
void MainViewController::setMainViewType(int type) {
    trackpadView_->removeFromSuperview();
    if (motion_) motion_->view()->removeFromSuperview();
    auto* motion = type == 1 ? motionPointer() : motion_.get();
    if (type == 1 && motion) {
        motion->startMotionCapture();
        view()->insertSubviewAtIndex(motion->view(), 0);
    } else {
        if (motion) motion->stopMotionCapture();
        type = 0;
        view()->insertSubviewAtIndex(trackpadView_, 0);
    }
    currentViewType_ = type;
    // Saved after the fallback above, so a request for type 1 that ended on the trackpad is stored
    // as false.
    defaults_.setBool(type == 1, ShellSettings::kPadInAirMode);
    defaults_.synchronize();
    updateView();
}

// Each surface has its own sign of being up: focus for the system keyboard, the presented
// controller for the number pad and tablet, a flag for the other two. The flags change as a slide
// starts, so function keys count as hidden while their view is still leaving.
bool MainViewController::isSurfaceVisible(KeyboardSurface type) const {
    switch (type) {
    case KeyboardSurface::System: return txtInput_ && txtInput_->isFirstResponder();
    case KeyboardSurface::NumberPad: return numberPad_ && presents(numberPad_);
    case KeyboardSurface::FunctionKeys: return functionKeysShown_;
    case KeyboardSurface::Remote: return remoteShown_;
    case KeyboardSurface::Tablet: return tablet_ && presents(tablet_);
    }
    return false;
}

bool MainViewController::isKeyboardControllerVisible() const {
    for (auto type : kSurfaceOrder) {
        if (isSurfaceVisible(type)) return true;
    }
    return false;
}

// The central switch between surfaces. It stores the preference, frees the toolbar, notes what the
// tablet will cover, hides the old surface, shows the new one and lays out again. Code that must
// leave the stored preference alone calls showSurface or hideSurface directly.
void MainViewController::setKeyboardControllerVisible(bool visible, KeyboardSurface type) {
    defaults_.setBool(visible, ShellSettings::kKeyboardVisible);
    defaults_.synchronize();
    // The surfaces share one toolbar view, so a change of type detaches it before the next surface
    // takes it as its accessory.
    if (type != keyboardTypeShowing_ && toolbar_) toolbar_->view()->removeFromSuperview();
    // Not when the tablet is only coming back (after a page over it): what it covered stays.
    if (visible && type == KeyboardSurface::Tablet && keyboardTypeShowing_ != KeyboardSurface::Tablet) {
        // Must be read before the loop below hides anything. With the number pad up this keeps
        // {NumberPad, true}; read later, the flag would be false and the pad would not return.
        underTablet_ = {keyboardTypeShowing_, isKeyboardControllerVisible()};
    }
    if (visible) {
        // The old surface goes before the new one comes: the number pad and the tablet both need
        // the hub's single presented slot. The loop stops at its first match, so it counts on no
        // more than one other surface being up.
        for (auto other : kSurfaceOrder) {
            if (other != type && isSurfaceVisible(other)) {
                hideSurface(other);
                break;
            }
        }
        showSurface(type);
        // Hiding leaves this value alone, which is how a later call without a type reopens the
        // surface used last.
        keyboardTypeShowing_ = type;
    } else if (isSurfaceVisible(type)) {
        // Reached only if the named surface is up; a request to hide one that is not up leaves the
        // visible one in place.
        hideSurface(type);
    }
    // With the toolbar gone (no surface left, or the tablet over the whole screen) nobody sees a
    // latched modifier, yet the pad's records would carry it.
    const bool toolbarGone = visible ? type == KeyboardSurface::Tablet : !isKeyboardControllerVisible();
    // Going from function keys to the remote panel keeps latched modifiers, since the toolbar
    // moves along. Leaving the number pad drops them anyway, in hideNumberPad.
    if (toolbarGone && toolbar_) toolbar_->resetButtons();
    updateView();
}

void MainViewController::setKeyboardControllerVisible(bool visible) {
    setKeyboardControllerVisible(visible, keyboardTypeShowing_);
}

void MainViewController::toggleKeyboardControllerVisible() {
    setKeyboardControllerVisible(!isKeyboardControllerVisible());
}

void MainViewController::activateView() {
    // A preference that was never stored counts as a wish for the keyboard; only a stored false
    // keeps it down.
    if (defaults_.objectForKey(ShellSettings::kKeyboardVisible).isNil() ||
        defaults_.boolForKey(ShellSettings::kKeyboardVisible)) {
        setKeyboardControllerVisible(true);
    }
}

void MainViewController::keyboardChanged(KeyboardSurface selection) {
    if (isSurfaceVisible(KeyboardSurface::System) && selection != KeyboardSurface::System) {
        // The change runs again once the system keyboard has gone.
        keyboardHiddenSelector_ = [this, selection] { keyboardChanged(selection); };
        // The pending change is set before focus is given up, so a hide notification that arrives
        // during this call already finds it. On the second pass the field has lost focus and the
        // code goes on to the switch below.
        hideKeyboard();
        return;
    }
    setKeyboardControllerVisible(true, selection);
}

void MainViewController::setTabletVisible() { setKeyboardControllerVisible(true, KeyboardSurface::Tablet); }

// Neither hides another surface nor records the type; setKeyboardControllerVisible does both.
// Rotation calls this directly to refresh the surface already up.
void MainViewController::showSurface(KeyboardSurface type) {
    switch (type) {
    case KeyboardSurface::System: showKeyboardControlOfType(keyboardType_); break;
    case KeyboardSurface::NumberPad: showNumberPad(); break;
    case KeyboardSurface::FunctionKeys: setFunctionKeysVisible(true); break;
    case KeyboardSurface::Remote: setRemoteVisible(true); break;
    case KeyboardSurface::Tablet: showTablet(); break;
    }
}

void MainViewController::hideSurface(KeyboardSurface type) {
    switch (type) {
    case KeyboardSurface::System: hideKeyboard(); break;
    case KeyboardSurface::NumberPad: hideNumberPad(); break;
    case KeyboardSurface::FunctionKeys: setFunctionKeysVisible(false); break;
    case KeyboardSurface::Remote: setRemoteVisible(false); break;
    case KeyboardSurface::Tablet: hideTablet(); break;
    }
}

// --- System keyboard ---------------------------------------------------------------------

void MainViewController::showKeyboardControlOfType(pf::KeyboardType type) {
    // Nothing to do when the same type is already up, as on rotation, where showSurface passes
    // keyboardType_ itself.
    if (isSurfaceVisible(KeyboardSurface::System) && keyboardType_ == type) return;
    if (toolbar_) {
        toolbar_->view()->setFrame({0, 0, toolbar_->view()->frame().width(), kToolbarHeight});
        toolbarHolder_->addSubview(toolbar_->view());
    }
    // The accessory is in place before the next call can give the field focus, so the key bar
    // comes up with the keyboard.
    txtInput_->setInputAccessoryView(toolbarHolder_);
    showKeyboardOfType(type);
}

void MainViewController::showKeyboardOfType(pf::KeyboardType type) {
    const bool changed = type != keyboardType_;
    keyboardType_ = type;
    txtInput_->setKeyboardType(type);
    txtInput_->setReturnKeyType(type == pf::KeyboardType::URL            ? pf::ReturnKeyType::Go
                                : type == pf::KeyboardType::ASCIICapable ? pf::ReturnKeyType::Search
                                                                         : pf::ReturnKeyType::Default);
    // A changed type drops the focus and takes it again below, so the keyboard is raised anew with
    // the new settings. With an unchanged type the focus is left alone.
    if (changed && txtInput_->isFirstResponder()) txtInput_->resignFirstResponder();
    // During a password prompt the field does not take the focus, so the system surface may still
    // count as not visible after this call.
    if (!handler_->isPromptingPassword()) txtInput_->becomeFirstResponder();
}

void MainViewController::hideKeyboardOfType(pf::KeyboardType type) {
    // The type must match: a request to hide the URL keyboard does nothing while another type is
    // up.
    if (keyboardType_ == type && isSurfaceVisible(KeyboardSurface::System)) hideKeyboard();
}

void MainViewController::hideKeyboard() {
    txtInput_->resignFirstResponder();
    if (moduleHolder_) moduleHolder_->coverUp(false);
}

void MainViewController::enterKeyboardReturn() {
    if (typing_) typing_->enterKeyboardReturn();
    else missing("typing surface");
}

void MainViewController::observeKeyboard() {
    auto& center = pf::NotificationCenter::defaultCenter();
    // The observers get the hub weakly, so being registered does not keep it alive.
    const auto weak = weakSelf();
    observers_.push_back(center.addObserver(weak, &MainViewController::keyboardDidShow, pf::kKeyboardDidShowNotification));
    observers_.push_back(center.addObserver(weak, &MainViewController::keyboardDidHide, pf::kKeyboardDidHideNotification));
    observers_.push_back(center.addObserver(weak, &MainViewController::keyboardWillHide, pf::kKeyboardWillHideNotification));
}

void MainViewController::keyboardDidShow(const pf::Notification& note) {
    const pf::Rect end = pf::Keyboard::frameFromUserInfo(note.userInfo);
    keyboardHeight_ = end.height();
    // In a view 800 high with a keyboard frame of 300, top is 500, and the background strip ends
    // there, kToolbarHeight tall.
    const double top = view()->bounds().height() - keyboardHeight_;
    keyboardBackground_->setFrame({0, top - kToolbarHeight, view()->bounds().width(), kToolbarHeight});
    keyboardBackground_->setHidden(false);
    if (toolbar_) toolbar_->view()->setHidden(false);
    updateView();
}

// The strip goes as the keyboard starts to leave; the rest of the layout waits for
// keyboardDidHide.
void MainViewController::keyboardWillHide(const pf::Notification&) { keyboardBackground_->setHidden(true); }

void MainViewController::keyboardDidHide(const pf::Notification&) {
    // keyboardDidShow overwrote keyboardHeight_ and the system keyboard took the toolbar. Showing
    // the remote panel again restores its own height and takes the toolbar back.
    if (moduleHolder_ && remoteShown_) setRemoteVisible(true);
    // The member is emptied before the call, so the change runs once and may itself store a new
    // pending change without losing it.
    if (auto pending = std::exchange(keyboardHiddenSelector_, nullptr)) pending();
    else updateView();
}

// --- Number pad, function keys, remote panel, tablet -------------------------------------

void MainViewController::showNumberPad() {
    // Built on each opening, because hideNumberPad drops it; the function keys, tablet and file
    // browser are kept once made. An empty factory or a null result ends in missing().
    if (!numberPad_) {
        if (env_.surfaces.numberPad) {
            numberPad_ = env_.surfaces.numberPad(std::static_pointer_cast<KeyboardToolbarHost>(self()), handler_);
        }
        if (!numberPad_) return missing("number pad");
    }
    if (toolbar_) {
        numberPad_->setInputAccessory(toolbar_->view());
        // A Shift latched on the previous surface carries over, so the pad opens with the face
        // that matches the toolbar.
        numberPad_->setShiftOn(toolbar_->isShiftOn());
    }
    numberPad_->setKeyboardOS(osTypeID_);
    present(numberPad_);
}

void MainViewController::hideNumberPad() {
    if (!numberPad_) return;
    // Must come before the reset: presents() answers false for null, and the pad would stay on
    // screen.
    if (presents(numberPad_)) dismissPresented();
    numberPad_.reset();
    if (toolbar_) toolbar_->resetButtons();
}

void MainViewController::setFunctionKeysVisible(bool visible) {
    if (!functionKeys_) {
        // Hiding keys that were never built must not build them.
        if (!visible) return;
        if (env_.surfaces.functionKeys) {
            functionKeys_ = env_.surfaces.functionKeys(std::static_pointer_cast<KeyboardToolbarHost>(self()), handler_);
        }
        if (!functionKeys_) return missing("function keys");
    }
    // The flag is compared, not the view's place on screen, so a show request during the slide out
    // still goes through.
    if (visible == functionKeysShown_) return;
    functionKeysShown_ = visible;
    auto keys = functionKeys_->view();
    const pf::Rect bounds = view()->bounds();
    const double height = keys->frame().height();
    if (visible) {
        // Read at each opening, so hot keys changed since the last one appear.
        functionKeys_->setHotKeyNames(handler_->getCustomHotkeys());
        if (toolbar_) functionKeys_->setInputAccessory(toolbar_->view());
        keyboardHeight_ = height;
        view()->addSubview(keys);
        keys->setFrame({0, bounds.height() - height, bounds.width(), height});
        pf::Application::shared().animator().schedule(0, kFunctionKeysSlide, {});
    } else {
        keys->setFrame({0, bounds.height(), bounds.width(), height});
        pf::Application::shared().animator().schedule(0, kFunctionKeysSlide, [weak = weakSelf()](bool) {
            // The keys may have been shown again, or the hub released, before the slide ends.
            // Without the flag check, an old hide would remove keys that are back in use.
            auto hub = weak.lock();
            if (hub && !hub->functionKeysShown_ && hub->functionKeys_) hub->functionKeys_->view()->removeFromSuperview();
        });
    }
}

// Unlike the function keys, a repeated show is not cut short: keyboardDidHide and rotation rely on
// it to set the height, toolbar and frame again. Without a holder the flag keeps its old value.
void MainViewController::setRemoteVisible(bool visible) {
    auto* holder = moduleHolder();
    if (!holder) return;
    auto panel = holder->view();
    const pf::Rect bounds = view()->bounds();
    remoteShown_ = visible;
    if (visible) {
        keyboardHeight_ = kModuleHolderHeight;
        if (toolbar_) holder->setInputAccessory(toolbar_->view());
        panel->setHidden(false);
        panel->setFrame({0, bounds.height() - kModuleHolderHeight, bounds.width(), kModuleHolderHeight});
        holder->activate();
        pf::Application::shared().animator().schedule(0, kRemoteSlide, {});
    } else {
        holder->screenWillHide();
        panel->setFrame({0, bounds.height(), bounds.width(), kModuleHolderHeight});
        pf::Application::shared().animator().schedule(0, kRemoteSlide, [weak = weakSelf()](bool) {
            auto hub = weak.lock();
            // The same guard as for the function keys, but the panel is hidden, not removed from
            // its parent, so showing it needs no addSubview.
            if (hub && !hub->remoteShown_ && hub->moduleHolder_) hub->moduleHolder_->view()->setHidden(true);
        });
    }
}

void MainViewController::showTablet() {
    if (!tablet_) {
        if (env_.surfaces.tablet) tablet_ = env_.surfaces.tablet(std::static_pointer_cast<TabletHost>(self()), handler_);
        if (!tablet_) return missing("tablet");
    }
    present(tablet_);
}

void MainViewController::hideTablet() {
    // dismissPresented closes whatever is presented, so the check keeps another page from being
    // closed in the tablet's place.
    if (tablet_ && presents(tablet_)) dismissPresented();
}

void MainViewController::setTabletHidden() {
    hideTablet();
    // If another surface has already taken over, there is nothing to bring back and the layout
    // alone is refreshed.
    if (keyboardTypeShowing_ != KeyboardSurface::Tablet) return updateView();
    // The surface the tablet covered comes back (its latched keys were let go as it opened).
    const SurfaceUnderTablet under = std::exchange(underTablet_, {});
    setKeyboardControllerVisible(under.shown, under.type);
    // Needed when nothing was up under the tablet: the call above then takes the hide path, which
    // leaves the type at Tablet, and the next toggle would open the tablet again.
    keyboardTypeShowing_ = under.type;
}

void MainViewController::showFileBrowser() {
    if (!fileBrowser_) {
        if (env_.surfaces.fileBrowser) {
            fileBrowser_ = env_.surfaces.fileBrowser(std::static_pointer_cast<FileBrowserHost>(self()), handler_);
        }
        if (!fileBrowser_) return missing("file browser");
    }
    // A second call must stop here. hideSurfacesForFullScreen would find no surface up and
    // overwrite the remembered keyboard state with false.
    if (presents(fileBrowser_)) return;
    handler_->setFileBrowserDelegate(fileBrowser_->fileBrowserDelegate());
    // A full-screen page: a surface left up under it would take typing meant for nobody.
    hideSurfacesForFullScreen();
    present(fileBrowser_);
}

void MainViewController::closeFileBrowser() {
    handler_->setFileBrowserDelegate({});
    // Read before dismissing, after which it would be false. The surfaces are restored only if the
    // page was really up, since the remembered state is stale otherwise.
    const bool shown = presents(fileBrowser_);
    if (shown) dismissPresented();
    if (shown) restoreSurfacesAfterFullScreen();
    else updateView();
    showWaitingNews();
}

bool MainViewController::presents(const std::shared_ptr<ModalSurface>& surface) const {
    return surface && presentedViewController() && presentedViewController() == surface->viewController();
}

void MainViewController::present(const std::shared_ptr<ModalSurface>& surface) {
    // Headless presentation finishes at once, so the next surface can follow straight away.
    presentViewController(surface->viewController(), false);
}

void MainViewController::dismissPresented() { dismissViewController(false); }

void MainViewController::hideSurfacesForFullScreen() {
    // Taken before the loop hides the surfaces. The loop uses hideSurface, so the stored
    // preference and keyboardTypeShowing_ survive, and restoreSurfacesAfterFullScreen can reopen
    // the same type.
    keyboardShowingOnFlip_ = isKeyboardControllerVisible();
    fullScreenViewShowing_ = true;
    for (auto type : kSurfaceOrder) {
        if (isSurfaceVisible(type)) hideSurface(type);
    }
    updateView();
}

void MainViewController::restoreSurfacesAfterFullScreen() {
    fullScreenViewShowing_ = false;
    if (keyboardShowingOnFlip_) setKeyboardControllerVisible(true);
    else updateView();
}

// --- Media panel -------------------------------------------------------------------------

void MainViewController::addMediaInfoViewController(std::shared_ptr<MediaInfoPanel> panel) {
    mediaPanel_ = std::move(panel);
    if (mediaPanel_) trackpadView_->addToMainView(mediaPanel_->view());
}

void MainViewController::hideMediaInfoView(bool hide) {
    if (mediaPanel_) mediaPanel_->view()->setAlpha(hide ? 0 : 1);
}

[[gnu::hot]] void MainViewController::fadeMediaInfoView(bool fade) {
    if (!mediaPanel_) return;
    auto panel = mediaPanel_->view();
    // Touch reports keep coming while a finger is down; a panel already faded returns here without
    // scheduling another animation. A panel hidden at alpha 0 is also not raised to 0.1.
    if (fade && panel->alpha() < 1) return;
    panel->setAlpha(fade ? 0.1 : 1);
    pf::Application::shared().animator().schedule(0, kFadeDuration, {});
}

// --- Layout and orientation --------------------------------------------------------------

void MainViewController::updateView() {
    // Callers may change state before the view exists; the layout is then skipped.
    if (!isViewLoaded()) return;
    const pf::Rect bounds = view()->bounds();
    const bool surfaceUp = isKeyboardControllerVisible();
    // Every surface carries the key bar inside its own height (the system keyboard's frame
    // includes its input accessory).
    const double bottom = surfaceUp ? keyboardHeight_ : 0;
    // In a view 844 high with a surface of 300, the content is 544 high. The lower limit of 0
    // covers a surface taller than the view.
    const pf::Rect content{0, 0, bounds.width(), std::max(0.0, bounds.height() - bottom)};
    if (currentViewType_ == 1 && motion_) {
        // The motion view keeps the full bounds and is told the covered height, whereas the
        // trackpad is cut down to the free area.
        motion_->view()->setFrame({0, 0, bounds.width(), bounds.height()});
        motion_->setBottomViewHeight(bottom);
    } else {
        trackpadView_->setFrame(content);
        trackpadView_->setViewHorizontal(pf::isLandscape(orientation_));
    }
    connectionLight_->setFrame({bounds.width() - 20, 4, 12, 12});
    // Centred in the free area: for content 544 high the label starts at 222 and ends at 322,
    // around the middle at 272.
    lblTypedText_->setFrame({0, content.height() / 2 - 50, bounds.width(), 100});
    currentAppFrame_->setFrame({(bounds.width() - 200) / 2, 4, 200, 22});
    currentAppIcon_->setFrame({3, 3, 16, 16});
    currentAppLabel_->setFrame({22, 0, 175, 22});
    swapButton_->setFrame({4, 2, 32, 24});
    keyboardButton_->setFrame({bounds.width() - 64, 2, 32, 24});
    settingsButton_->setFrame({bounds.width() - 32, 2, 32, 24});
    keyboardButton_->setImage(pf::Image::named(surfaceUp ? kKeyboardDownIcon : kKeyboardUpIcon, pf::Screen::main().scale()));
    keyboardButtonImageName_ = surfaceUp ? kKeyboardDownIcon : kKeyboardUpIcon;
    if (mediaPanel_) {
        pf::Application::shared().animator().schedule(0, 0.4, [weak = weakSelf()](bool) {
            // The panel is looked up again because it may have been replaced or cleared by the
            // time this runs.
            if (auto hub = weak.lock(); hub && hub->mediaPanel_) hub->mediaPanel_->layoutView();
        });
    }
}

unsigned MainViewController::supportedInterfaceOrientations() {
    // Any one of these conditions is enough to hold the hub in portrait; upside down is not
    // offered in either case.
    const bool portraitOnly = fullScreenViewShowing_ || forceVertical_ || currentViewType_ == 1 ||
                              (moduleHolder_ && moduleHolder_->isPresentationMode()) ||
                              isSurfaceVisible(KeyboardSurface::NumberPad);
    return portraitOnly ? pf::InterfaceOrientationMaskPortrait : pf::InterfaceOrientationMaskAllButUpsideDown;
}

void MainViewController::didRotateToInterfaceOrientation(pf::InterfaceOrientation orientation) {
    // Stored first, because updateView reads it to orient the trackpad.
    orientation_ = orientation;
    if (toolbar_) toolbar_->setViewHorizontal(pf::isLandscape(orientation));
    if (isKeyboardControllerVisible()) showSurface(keyboardTypeShowing_);
    updateView();
}

void MainViewController::motionEnded(pf::EventSubtype motion, const pf::Event&) {
    if (motion != pf::EventSubtype::MotionShake || !defaults_.boolForKey(ShellSettings::kShakeToHideKeyboardOn)) return;
    if (isKeyboardControllerVisible()) {
        // In presentation mode a shake leaves the surface up, though the sound below still plays.
        if (!(moduleHolder_ && moduleHolder_->isPresentationMode())) setKeyboardControllerVisible(false);
    } else {
        setKeyboardControllerVisible(true);
    }
    playShakeSound();
}

} // namespace trevlin
