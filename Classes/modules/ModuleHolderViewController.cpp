/*
 * Shows one module at a time under the toolbar strip and passes the handler's media records on to
 * the media module and the now-playing panel. A switch follows one path: return if the module is
 * already there, resetMode, releaseView, make the new module, then setMainViewController, which
 * adds and places its view. mediaMode, webMode and presentationMode also tell the handler about
 * the switch, while the setTo functions send none. The now-playing panel, the volume pop-up and
 * the output picker are shown outside the module area and come and go independently of the
 * switches.
 */
#include "Classes/modules/ModuleHolderViewController.h"

#include <utility>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace trevlin {

namespace {

// Names the delayed hide, so that showMediaInfo can cancel it and start it afresh.
constexpr const char* kCallHideMediaInfo = "hideMediaInfo";
constexpr pf::Color kCoverColour{0.21, 0.21, 0.21, 1};

} // namespace

std::shared_ptr<ModuleHolderViewController> ModuleHolderViewController::create(
    std::weak_ptr<ModuleHolderDelegate> delegate, std::weak_ptr<CorvaneProtocolHandler> handler, AlbumArtFetch fetchArt,
    AppIconFetch fetchIcon) {
    auto holder = std::make_shared<ModuleHolderViewController>(Key{}, std::move(delegate), std::move(handler),
                                                               std::move(fetchArt), std::move(fetchIcon));
    // Done here and not in the constructor, because sharedAs works only once a shared_ptr owns the
    // object.
    holder->setToAppLauncherMode();
    return holder;
}

ModuleHolderViewController::ModuleHolderViewController(Key, std::weak_ptr<ModuleHolderDelegate> delegate,
                                                       std::weak_ptr<CorvaneProtocolHandler> handler,
                                                       AlbumArtFetch fetchArt, AppIconFetch fetchIcon)
    : delegate_(std::move(delegate)),
      handler_(std::move(handler)),
      fetchArt_(std::move(fetchArt)),
      fetchIcon_(std::move(fetchIcon)) {}

ModuleHolderViewController::~ModuleHolderViewController() {
    // The delayed hide of the now-playing panel captures a bare this, so it must not outlive the
    // holder.
    pf::RunLoop::main().cancelPerforms(this);
    // The pop-up sits in the window, not in the holder's view.
    if (volumePopup_ && volumePopup_->isViewLoaded()) volumePopup_->view()->removeFromSuperview();
}

void ModuleHolderViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, pf::Screen::main().bounds().width(), kHeight});
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    // The strip above kModuleTop belongs to the toolbar. setupView and coverUp both start at that
    // height and leave it free.
    inputAccessoryHolderView_ = std::make_shared<pf::View>(pf::Rect{0, 0, root->bounds().width(), kModuleTop});
    root->addSubview(inputAccessoryHolderView_);
}

void ModuleHolderViewController::setInputAccessory(std::shared_ptr<pf::View> toolbar) {
    // Makes sure loadView has run, as the strip is null until then.
    view();
    if (!toolbar) return;
    // The toolbar keeps its own height; only its origin and width are fitted to the strip.
    auto frame = toolbar->frame();
    frame.origin = {0, 0};
    frame.size.width = view()->bounds().width();
    toolbar->setFrame(frame);
    inputAccessoryHolderView_->setFrame({0, 0, frame.width(), kModuleTop});
    inputAccessoryHolderView_->addSubview(toolbar);
    toolbar->setHidden(false);
    setupView();
}

std::shared_ptr<ModuleDelegate> ModuleHolderViewController::moduleDelegate() {
    return sharedAs<ModuleHolderViewController>();
}

std::shared_ptr<MediaViewDelegate> ModuleHolderViewController::mediaViewDelegate() {
    return sharedAs<ModuleHolderViewController>();
}

// --- Switching modules -----------------------------------------------------------------------

void ModuleHolderViewController::mediaMode() {
    // Releasing the held media button over an open volume pop-up must not switch modules.
    if (volumePopup_) return;
    if (const auto handler = handler_.lock()) handler->switchToMediaMode();
    // The raw variant keeps the custom key names already received, which setToMediaMode would
    // drop.
    setToMediaModeRaw();
}

void ModuleHolderViewController::webMode() {
    if (const auto handler = handler_.lock()) handler->switchToWebMode();
    setToWebMode();
}

void ModuleHolderViewController::presentationMode() {
    if (const auto handler = handler_.lock()) handler->switchToPresentationMode();
    // Asked before the switch, after which a new remote and an old one could not be told apart. A
    // remote that was already on the screen keeps the slide it shows.
    const bool made = !isPresentationMode();
    setToPresentationMode();
    if (made) showRunningShow();
}

void ModuleHolderViewController::appLauncherMode() { setToAppLauncherMode(); }

void ModuleHolderViewController::setToMediaMode() {
    // The names on hand are forgotten, so the custom keys show their placeholder until
    // setCustomMediaKeys brings new ones.
    customKeyNames_.reset();
    setToMediaModeRaw();
}

void ModuleHolderViewController::setToMediaModeRaw() {
    // With the module already open only its names are renewed; an open number pad or a waiting
    // track tap is left as it is.
    if (mediaKeys_) {
        mediaKeys_->setCustomKeyNames(customKeyNames_);
        return;
    }
    resetMode();
    releaseView();
    mediaKeys_ = MediaKeysViewController::create(handler_);
    // Before the view is loaded this merely stores the flag. setCustomKeyNames then loads the
    // view, and loadView turns the flag into the right icon.
    mediaKeys_->setIsPlaying(isMediaPlaying_);
    mediaKeys_->setCustomKeyNames(customKeyNames_);
    setMainViewController(mediaKeys_);
}

void ModuleHolderViewController::setToWebMode() {
    if (webKeys_) return;
    resetMode();
    releaseView();
    auto keys = WebKeysView::create({0, 0, pf::Screen::main().bounds().width(), kModuleHeight});
    keys->setDelegate(std::static_pointer_cast<ModuleKeyHost>(sharedAs<ModuleHolderViewController>()), handler_);
    showKeyView(webKeys_, keys);
}

void ModuleHolderViewController::hotKeysMode() {
    if (hotKeys_) return;
    resetMode();
    releaseView();
    auto keys = HotKeysView::create({0, 0, pf::Screen::main().bounds().width(), kModuleHeight});
    keys->setViewController(std::static_pointer_cast<ModuleKeyHost>(sharedAs<ModuleHolderViewController>()));
    showKeyView(hotKeys_, keys);
}

// The key views live in plain controllers, as the media module lives in its own.
void ModuleHolderViewController::showKeyView(std::shared_ptr<pf::ViewController>& slot,
                                             const std::shared_ptr<pf::View>& keys) {
    // slot is webKeys_ or hotKeys_. Its being set is what marks the module as shown, until
    // releaseView empties it.
    slot = std::make_shared<pf::ViewController>();
    slot->setView(keys);
    setMainViewController(slot);
}

std::shared_ptr<WebKeysView> ModuleHolderViewController::webKeysView() const {
    // The controller knows its key view only as a plain view, hence the cast back. Null means that
    // the module is not shown.
    return webKeys_ ? std::dynamic_pointer_cast<WebKeysView>(webKeys_->view()) : nullptr;
}

std::shared_ptr<HotKeysView> ModuleHolderViewController::hotKeysView() const {
    return hotKeys_ ? std::dynamic_pointer_cast<HotKeysView>(hotKeys_->view()) : nullptr;
}

void ModuleHolderViewController::setToAppLauncherMode() {
    if (isAppLauncherShown()) return;
    resetMode();
    releaseView();
    const auto& dock = appLauncherViewController();
    setMainViewController(dock);
    view()->bringSubviewToFront(dock->view());
}

// Made on first use and then kept: releaseView only deactivates it and takes its view out, so
// switching modules does not build it again.
const std::shared_ptr<AppLauncherViewController>& ModuleHolderViewController::appLauncherViewController() {
    if (!appLauncher_) {
        // Serial: the web fetch hands its answer over in pieces, one call at a time.
        appLauncher_ = AppLauncherViewController::create(
            fetchIcon_, pf::executorFor(pf::DispatchQueue::create("dock-icons")));
        // The holder owns the launcher, so a strong reference in the launcher's callback would
        // keep both alive for good.
        const std::weak_ptr<ModuleHolderViewController> weak = sharedAs<ModuleHolderViewController>();
        appLauncher_->setDelegate(
            [weak] {
                if (const auto holder = weak.lock()) holder->didOpenFileBrowser();
            },
            handler_);
    }
    return appLauncher_;
}

bool ModuleHolderViewController::isAppLauncherShown() const {
    // The launcher also exists while another module is shown, so it has to be the current
    // controller as well.
    return appLauncher_ && currentViewController_ == appLauncher_;
}

void ModuleHolderViewController::didOpenFileBrowser() {
    if (const auto delegate = delegate_.lock()) delegate->showFileBrowser();
}

void ModuleHolderViewController::showNoModule() {
    // Afterwards currentViewController_ is null, which setupView allows for, and the area stays
    // empty until the next switch.
    resetMode();
    releaseView();
}

void ModuleHolderViewController::resetMode() {
    // Has to run before releaseView, which drops mediaKeys_ and with it the way to close the pad.
    if (mediaKeys_) mediaKeys_->setNumPadVisible(false);
}

void ModuleHolderViewController::releaseView() {
    releasePresentationRemotes();
    if (isAppLauncherShown()) {
        appLauncher_->deactivate();
        appLauncher_->view()->removeFromSuperview();
    }
    if (mediaKeys_) {
        mediaKeys_->view()->removeFromSuperview();
        mediaKeys_.reset();
    }
    if (webKeys_) {
        // These are the two keyboards that showWebKeybord and showDefaultKeybord ask for. Either
        // may be up, so both are told to go.
        if (const auto delegate = delegate_.lock()) {
            delegate->hideKeyboardOfType(pf::KeyboardType::URL);
            delegate->hideKeyboardOfType(pf::KeyboardType::ASCIICapable);
        }
        webKeys_->view()->removeFromSuperview();
        webKeys_.reset();
    }
    if (hotKeys_) {
        hotKeys_->view()->removeFromSuperview();
        hotKeys_.reset();
    }
    // Cleared only after the launcher was dealt with, because isAppLauncherShown compares with
    // this field.
    currentViewController_.reset();
    // The cover was raised for a keyboard of the module that goes, so it goes too.
    coverUp(false);
}

void ModuleHolderViewController::setMainViewController(std::shared_ptr<pf::ViewController> controller) {
    // The controller must be stored before setupView, which places whatever is current.
    currentViewController_ = std::move(controller);
    view()->addSubview(currentViewController_->view());
    setupView();
}

void ModuleHolderViewController::setupView() {
    if (currentViewController_) {
        const double width = pf::Screen::main().bounds().width();
        const auto module = currentViewController_->view();
        // A module is as wide as the screen and centred in the holder: with a holder 400 wide on a
        // screen of 320, x is 40.
        module->setFrame({(view()->bounds().width() - width) / 2, kModuleTop, width, kModuleHeight});
    }
    // Comes after the new frame, because the media keys are laid out from their view's bounds.
    if (mediaKeys_) mediaKeys_->updateView();
    if (appLauncher_) appLauncher_->setupView();
}

// --- Area shown or hidden, keyboard cover ----------------------------------------------------

void ModuleHolderViewController::activate() {
    // Undoes what screenWillHide did to the slide show.
    if (presentationViewController_) presentationViewController_->setSlideShowHidden(false);
    if (isAppLauncherShown()) appLauncher_->activate();
    isViewShowing_ = true;
}

void ModuleHolderViewController::screenWillHide() {
    if (mediaKeys_) mediaKeys_->setNumPadVisible(false);
    if (presentationViewController_) presentationViewController_->setSlideShowHidden(true);
    isViewShowing_ = false;
}

void ModuleHolderViewController::postDisconnectCleanup() {
    // The launcher lives on from one connection to the next, so what it holds from the old
    // computer has to be cleared out.
    if (appLauncher_) {
        appLauncher_->deactivate();
        appLauncher_->clear();
    }
    customKeyNames_.reset();
    // The next computer's media module must not start out showing a pause key.
    isMediaPlaying_ = false;
    // The devices were the old computer's: a choice made later would go to the next one.
    closeOutputDeviceSelector();
    // Its keys would go to whichever computer comes next.
    if (volumePopup_) hideMediaExtraMenuEnd();
    // Unless the launcher is already up, this also releases the module on the screen, and with it
    // a presentation remote registered with the handler.
    setToAppLauncherMode();
}

void ModuleHolderViewController::coverUp(bool covered) {
    if (!covered) {
        if (coverView_) coverView_->removeFromSuperview();
        coverView_.reset();
        return;
    }
    // A second cover would lie on the first, and uncovering removes only the one that coverView_
    // remembers.
    if (coverView_) return;
    const auto bounds = view()->bounds();
    coverView_ = std::make_shared<pf::View>(pf::Rect{0, kModuleTop, bounds.width(), bounds.height() - kModuleTop});
    coverView_->setBackgroundColor(kCoverColour);
    view()->addSubview(coverView_);
}

// --- Keyboards the key views ask for --------------------------------------------------------

void ModuleHolderViewController::showWebKeybord() {
    if (const auto delegate = delegate_.lock()) delegate->showKeyboardControlOfType(pf::KeyboardType::URL);
    coverUp(true);
}

void ModuleHolderViewController::showDefaultKeybord() {
    if (const auto delegate = delegate_.lock()) delegate->showKeyboardControlOfType(pf::KeyboardType::ASCIICapable);
    // The module's keys stay covered until coverUp(false), which releaseView calls at the latest
    // on the next switch.
    coverUp(true);
}

void ModuleHolderViewController::raiseEventKeyDown(const std::string& key, const std::string& name) {
    if (const auto handler = handler_.lock()) handler->sendKey(key, name);
}

// --- Volume pop-up ---------------------------------------------------------------------------

void ModuleHolderViewController::showMediaExtraMenu() {
    if (volumePopup_) return;
    const auto window = pf::Application::shared().keyWindow();
    if (!window) return;
    volumePopup_ = VolumeControlPopupViewController::create();
    volumePopup_->setDelegate(std::static_pointer_cast<VolumeControlPopupDelegate>(sharedAs<ModuleHolderViewController>()));
    volumePopup_->setProtocolDelegate(handler_);
    // The holder's top left corner in the window's coordinates, as the pop-up is added to the
    // window and not to this view.
    const pf::Point top = view()->convertPointToView({0, 0}, nullptr);
    volumePopup_->setLocationAbove(top.x, top.y - kVolumePopupAbove);
    window->addSubview(volumePopup_->view());
}

void ModuleHolderViewController::hideMediaExtraMenu() {
    if (!volumePopup_) return;
    // Removal waits for the fade to end. Until then volumePopup_ stays set, so mediaMode still
    // ignores the released button and showMediaExtraMenu opens no second pop-up.
    volumePopup_->view()->setAlpha(0);
    const std::weak_ptr<ModuleHolderViewController> weak = sharedAs<ModuleHolderViewController>();
    const std::weak_ptr<VolumeControlPopupViewController> fading = volumePopup_;
    pf::Application::shared().animator().schedule(0, kVolumePopupFade, [weak, fading](bool) {
        const auto self = weak.lock();
        // A pop-up opened after this one started fading stays.
        if (self && self->volumePopup_ && self->volumePopup_ == fading.lock()) self->hideMediaExtraMenuEnd();
    });
}

void ModuleHolderViewController::hideMediaExtraMenuEnd() {
    // Needs a pop-up: postDisconnectCleanup and the fade's callback both check for one first.
    volumePopup_->view()->removeFromSuperview();
    volumePopup_.reset();
}

// --- Output-device picker --------------------------------------------------------------------

void ModuleHolderViewController::gotOutputDeviceList(const std::vector<std::vector<std::string>>& devices) {
    // A list that comes while the picker closes opens the next one once it has gone.
    if (outputSelectorClosing_) {
        // A later list overwrites an earlier one, so only the newest is opened.
        pendingOutputDevices_ = devices;
        return;
    }
    // A new list while the picker is open replaces the rows.
    if (outputSelector_) return outputSelector_->setDevices(devices);
    const auto window = pf::Application::shared().keyWindow();
    const auto root = window ? window->rootViewController() : nullptr;
    // Without a window or root controller there is nothing to present on, and the list is dropped.
    if (!root) return;
    outputSelector_ = OutputDeviceSelectorViewController::create();
    outputSelector_->setDelegate(
        std::static_pointer_cast<OutputDeviceSelectorDelegate>(sharedAs<ModuleHolderViewController>()));
    outputSelector_->setDevices(devices);
    // Remembered because the dismissal has to go to the controller that presented the picker, and
    // the key window may be another one by then.
    outputSelectorPresenter_ = root;
    root->presentViewController(outputSelector_, true);
    // Refused while another page is presented: a picker kept unseen would take every later
    // list, and the output key would open nothing again.
    if (root->presentedViewController() != outputSelector_) outputSelector_.reset();
}

void ModuleHolderViewController::closeOutputDeviceSelector() {
    // Closed again while it goes (the link ended): a list that came meanwhile goes too.
    pendingOutputDevices_.reset();
    // A second call during the dismissal ends here, having done no more than drop the waiting
    // list.
    if (!outputSelector_ || outputSelectorClosing_) return;
    const auto presenter = outputSelectorPresenter_.lock();
    // With the presenter gone nothing is left to dismiss the picker, so it is simply let go.
    if (!presenter) {
        outputSelector_.reset();
        return;
    }
    // Stays up until the dismissal reports back, which makes gotOutputDeviceList put new lists
    // aside in the meantime.
    outputSelectorClosing_ = true;
    const std::weak_ptr<ModuleHolderViewController> weak = sharedAs<ModuleHolderViewController>();
    const std::weak_ptr<OutputDeviceSelectorViewController> closing = outputSelector_;
    presenter->dismissViewController(true, [weak, closing] {
        const auto self = weak.lock();
        if (!self || self->outputSelector_ != closing.lock()) return;
        // The picker and the flag are both cleared before the waiting list is taken up: with the
        // flag still up, gotOutputDeviceList would only put the list aside again. The exchange
        // empties the store first, so the same list is not opened twice.
        self->outputSelector_.reset();
        self->outputSelectorClosing_ = false;
        if (auto devices = std::exchange(self->pendingOutputDevices_, std::nullopt)) self->gotOutputDeviceList(*devices);
    });
}

void ModuleHolderViewController::selectOutputDeviceByName(const std::string& name, const std::string& source,
                                                          const std::string& type) {
    if (const auto handler = handler_.lock()) handler->selectOutputDeviceByName(name, source, type);
    closeOutputDeviceSelector();
}

// --- Handler's records -----------------------------------------------------------------------

void ModuleHolderViewController::setCustomMediaKeys(const std::vector<std::string>& keys) {
    // Kept even while another module is shown; setToMediaModeRaw hands the names over when the
    // media module opens.
    customKeyNames_ = keys;
    if (mediaKeys_) mediaKeys_->setCustomKeyNames(customKeyNames_);
}

void ModuleHolderViewController::gotTrackName(const std::string& name, int number, float duration, float position,
                                              bool isPlaying) {
    // Set before showMediaInfo, which decides by this flag whether to bring a hidden panel back
    // and whether to start the countdown.
    isMediaPlaying_ = isPlaying;
    if (mediaKeys_) mediaKeys_->setIsPlaying(isPlaying);
    if (name.empty() || number == -1) {
        // No panel is made just to say that nothing plays.
        if (!mediaInfo_) return;
        // The panel too must learn that nothing plays, or its progress refresh runs on hidden.
        mediaInfo_->gotTrackName(name, number, duration, position, isPlaying);
        hideMediaInfo();
        return;
    }
    // Comes first because it creates mediaInfo_ if there is none yet.
    showMediaInfo();
    mediaInfo_->gotTrackName(name, number, duration, position, isPlaying);
}

void ModuleHolderViewController::gotAlbumName(const std::string& album, const std::string& artist,
                                              const std::optional<pf::Data>& artworkFileData) {
    showMediaInfo();
    mediaInfo_->gotAlbumName(album, artist, artworkFileData);
}

void ModuleHolderViewController::showMediaInfo() {
    // Each record starts the countdown afresh: with records at 0 s and 3 s, the panel goes
    // kMediaInfoHideDelay after the second.
    pf::RunLoop::main().cancelPerforms(this, kCallHideMediaInfo);
    if (!mediaInfo_) {
        mediaInfo_ = MediaInfoViewController::create(fetchArt_);
        const auto panel = mediaInfo_->view();
        panel->setHidden(true);
        panel->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin);
        if (const auto delegate = delegate_.lock()) delegate->addMediaInfoViewController(mediaInfo_);
        // Read after the delegate has added the panel, so the place and size it has by then are
        // kept, except for y.
        auto frame = panel->frame();
        frame.origin.y = kMediaInfoTop;
        panel->setFrame(frame);
    } else if (isMediaPlaying_ && mediaInfo_->view()->isHidden()) {
        // Only while something plays does a record bring the panel back; the records of a paused
        // track leave a hidden one hidden.
        const auto panel = mediaInfo_->view();
        panel->setAlpha(0);
        panel->setHidden(false);
        panel->setAlpha(1);
        pf::Application::shared().animator().schedule(0, kMediaInfoFadeIn, {});
    }
    // A paused track gets no new countdown, and the old one was cancelled above, so a visible
    // panel stays up.
    if (isMediaPlaying_) {
        const std::weak_ptr<ModuleHolderViewController> weak = sharedAs<ModuleHolderViewController>();
        pf::RunLoop::main().performAfter(kMediaInfoHideDelay, weak, kCallHideMediaInfo, [this] { hideMediaInfo(); });
    }
}

// Needs the panel to exist: gotTrackName checks for it, and showMediaInfo has made it before
// scheduling this call.
void ModuleHolderViewController::hideMediaInfo() { mediaInfo_->view()->setHidden(true); }

// --- Presentation remotes ----------------------------------------------------------------------

void ModuleHolderViewController::setToPresentationMode() {
    if (isPresentationMode()) return;
    resetMode();
    releaseView();
    const auto handler = handler_.lock();
    const std::weak_ptr<PresentationRemoteHost> host = sharedAs<ModuleHolderViewController>();
    std::shared_ptr<pf::ViewController> remote;
    // The setting is read at each switch and picks the full or the lite remote, so a change takes
    // effect when a remote is next set up.
    if (pf::UserDefaults::standardUserDefaults().boolForKey(PresentationKeysViewController::kProModeKey)) {
        // A remote kept off the screen for its open timer setup comes back.
        if (!presentationViewController_) presentationViewController_ = PresentationKeysViewController::create(host, handler_);
        const auto screen = pf::Screen::main().bounds().size;
        // The slide gets the screen less the height the holder itself takes up.
        presentationViewController_->setSlideSpaceSize(screen.width, screen.height - kHeight);
        if (handler) handler->setPresentationDelegate(presentationViewController_);
        remote = presentationViewController_;
    } else {
        presentationKeysLiteViewController_ = PresentationKeysLiteViewController::create(host, handler_);
        if (handler) handler->setPresentationDelegate(presentationKeysLiteViewController_);
        remote = presentationKeysLiteViewController_;
    }
    setMainViewController(std::move(remote));
}

namespace {
template <class Remote>
bool onScreen(const std::shared_ptr<Remote>& remote) {
    // Having a remote is not enough, since one may be kept off the screen for its timer setup.
    // isViewLoaded is asked first, so that the question does not itself cause a view to be built.
    return remote && remote->isViewLoaded() && remote->view()->superview();
}
} // namespace

bool ModuleHolderViewController::isPresentationMode() const {
    return onScreen(presentationViewController_) || onScreen(presentationKeysLiteViewController_);
}

void ModuleHolderViewController::releasePresentationRemotes() {
    const auto handler = handler_.lock();
    const auto release = [&](auto& remote) {
        if (!remote) return;
        // Read once at the start, before the steps below touch the remote or its view.
        const bool shown = onScreen(remote);
        // The handler may by now point to the other remote, which must stay registered.
        if (handler && handler->presentationDelegate() == remote) handler->setPresentationDelegate({});
        if (remote->noRelease()) {
            // Kept alive for the timer setup the user is editing, but off the screen and
            // deaf to the server: the next module gets the area and the slides.
            if (shown) {
                remote->notifyPresentationSlideChange(0, 0, std::nullopt);
                remote->view()->removeFromSuperview();
            }
            return;
        }
        // The remote is deactivated while its view is still in place, then the view is taken out,
        // and only then is the object let go.
        remote->deactivateView();
        if (shown) remote->view()->removeFromSuperview();
        remote.reset();
    };
    release(presentationViewController_);
    release(presentationKeysLiteViewController_);
}

void ModuleHolderViewController::refreshPresentationMode() {
    if (!isPresentationMode()) return;
    resetMode();
    // Takes the present remote off the screen; otherwise setToPresentationMode would return at its
    // first check and the changed setting would not be read.
    releaseView();
    setToPresentationMode();
    if (const auto handler = handler_.lock()) {
        handler->sendPresentationSetProperties(
            pf::UserDefaults::standardUserDefaults().boolForKey(PresentationKeysViewController::kProModeKey));
        handler->switchToPresentationMode();
    }
    showRunningShow();
}

// A remote made while the computer's show runs would offer to start it again from the first
// slide (and the full one would show no slide): it starts where the show stands.
void ModuleHolderViewController::showRunningShow() {
    const auto handler = handler_.lock();
    if (!handler || !handler->isSlideShowRunning()) return;
    const int index = handler->getSlideIndex();
    const int count = handler->getSlideCount();
    // Both numbers must be zero to count as no slide known: index 0 with a count of 12 is passed
    // on.
    if (index == 0 && count == 0) return;
    if (const auto remote = handler->presentationDelegate()) remote->notifyPresentationSlideChange(index, count, std::nullopt);
}

bool ModuleHolderViewController::sendPresentationAdvance(bool next) {
    if (!isPresentationMode()) return false;
    if (const auto handler = handler_.lock()) next ? handler->sendPresentationNext() : handler->sendPresentationBack();
    // True says that a remote is on the screen and the step was meant for it, even if the handler
    // has gone. False means that nothing was done with it.
    return true;
}

PresentationScreen ModuleHolderViewController::presentationScreen() const {
    if (onScreen(presentationViewController_)) {
        const auto& remote = *presentationViewController_;
        return {remote.mainButtonTitle(), remote.slideTitle(), remote.notesText(), remote.timerText()};
    }
    if (onScreen(presentationKeysLiteViewController_)) {
        const auto& remote = *presentationKeysLiteViewController_;
        // The last two fields, notes and timer text, are filled only from the full remote and stay
        // empty here.
        return {remote.startTitle(), remote.slideTitle(), {}, {}};
    }
    return {};
}

} // namespace trevlin
