#include "Classes/modules/ModuleHolderViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr const char* kCallHideMediaInfo = "hideMediaInfo";
constexpr pf::Color kCoverColour{0.21, 0.21, 0.21, 1};

} // namespace

std::shared_ptr<ModuleHolderViewController> ModuleHolderViewController::create(
    std::weak_ptr<ModuleHolderDelegate> delegate, std::weak_ptr<CorvaneProtocolHandler> handler, AlbumArtFetch fetchArt,
    AppIconFetch fetchIcon) {
    auto holder = std::make_shared<ModuleHolderViewController>(Key{}, std::move(delegate), std::move(handler),
                                                               std::move(fetchArt), std::move(fetchIcon));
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

ModuleHolderViewController::~ModuleHolderViewController() { pf::RunLoop::main().cancelPerforms(this); }

void ModuleHolderViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, pf::Screen::main().bounds().width(), kHeight});
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    inputAccessoryHolderView_ = std::make_shared<pf::View>(pf::Rect{0, 0, root->bounds().width(), kModuleTop});
    root->addSubview(inputAccessoryHolderView_);
}

void ModuleHolderViewController::setInputAccessory(std::shared_ptr<pf::View> toolbar) {
    view();
    if (!toolbar) return;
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
    // The volume pop-up is not built yet, so nothing can be open over the module.
    if (const auto handler = handler_.lock()) handler->switchToMediaMode();
    setToMediaModeRaw();
}

void ModuleHolderViewController::webMode() {
    if (const auto handler = handler_.lock()) handler->switchToWebMode();
    setToWebMode();
}

void ModuleHolderViewController::presentationMode() {
    if (const auto handler = handler_.lock()) handler->switchToPresentationMode();
    setToPresentationMode();
}

void ModuleHolderViewController::appLauncherMode() { setToAppLauncherMode(); }

void ModuleHolderViewController::setToMediaMode() {
    customKeyNames_.reset();
    setToMediaModeRaw();
}

void ModuleHolderViewController::setToMediaModeRaw() {
    if (mediaKeys_) {
        mediaKeys_->setCustomKeyNames(customKeyNames_);
        return;
    }
    resetMode();
    releaseView();
    mediaKeys_ = MediaKeysViewController::create(handler_);
    mediaKeys_->setIsPlaying(isMediaPlaying_);
    mediaKeys_->setCustomKeyNames(customKeyNames_);
    setMainViewController(mediaKeys_);
}

// Web and presentation modules are not built yet: the area stays empty for them.
void ModuleHolderViewController::setToWebMode() { showNoModule(); }
void ModuleHolderViewController::setToPresentationMode() { showNoModule(); }

void ModuleHolderViewController::setToAppLauncherMode() {
    if (isAppLauncherShown()) return;
    resetMode();
    releaseView();
    const auto& dock = appLauncherViewController();
    setMainViewController(dock);
    view()->bringSubviewToFront(dock->view());
}

const std::shared_ptr<AppLauncherViewController>& ModuleHolderViewController::appLauncherViewController() {
    if (!appLauncher_) {
        // Serial: the web fetch hands its answer over in pieces, one call at a time.
        appLauncher_ = AppLauncherViewController::create(
            fetchIcon_, pf::executorFor(pf::DispatchQueue::create("dock-icons")));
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
    return appLauncher_ && currentViewController_ == appLauncher_;
}

void ModuleHolderViewController::didOpenFileBrowser() {
    if (const auto delegate = delegate_.lock()) delegate->showFileBrowser();
}

void ModuleHolderViewController::showNoModule() {
    resetMode();
    releaseView();
}

void ModuleHolderViewController::resetMode() {
    if (mediaKeys_) mediaKeys_->setNumPadVisible(false);
}

void ModuleHolderViewController::releaseView() {
    if (isAppLauncherShown()) {
        appLauncher_->deactivate();
        appLauncher_->view()->removeFromSuperview();
    }
    if (mediaKeys_) {
        mediaKeys_->view()->removeFromSuperview();
        mediaKeys_.reset();
    }
    currentViewController_.reset();
    coverUp(false);
}

void ModuleHolderViewController::setMainViewController(std::shared_ptr<pf::ViewController> controller) {
    currentViewController_ = std::move(controller);
    view()->addSubview(currentViewController_->view());
    setupView();
}

void ModuleHolderViewController::setupView() {
    if (currentViewController_) {
        const double width = pf::Screen::main().bounds().width();
        const auto module = currentViewController_->view();
        module->setFrame({(view()->bounds().width() - width) / 2, kModuleTop, width, kModuleHeight});
    }
    if (mediaKeys_) mediaKeys_->updateView();
    if (appLauncher_) appLauncher_->setupView();
}

// --- Area shown or hidden, keyboard cover ----------------------------------------------------

void ModuleHolderViewController::activate() {
    if (isAppLauncherShown()) appLauncher_->activate();
    isViewShowing_ = true;
}

void ModuleHolderViewController::screenWillHide() {
    if (mediaKeys_) mediaKeys_->setNumPadVisible(false);
    isViewShowing_ = false;
}

void ModuleHolderViewController::postDisconnectCleanup() {
    if (appLauncher_) {
        appLauncher_->deactivate();
        appLauncher_->clear();
    }
    customKeyNames_.reset();
    setToAppLauncherMode();
}

void ModuleHolderViewController::coverUp(bool covered) {
    if (!covered) {
        if (coverView_) coverView_->removeFromSuperview();
        coverView_.reset();
        return;
    }
    if (coverView_) return;
    const auto bounds = view()->bounds();
    coverView_ = std::make_shared<pf::View>(pf::Rect{0, kModuleTop, bounds.width(), bounds.height() - kModuleTop});
    coverView_->setBackgroundColor(kCoverColour);
    view()->addSubview(coverView_);
}

void ModuleHolderViewController::showMediaExtraMenu() {
    // The volume pop-up belongs to the volume surface, which is not built yet.
}

// --- Handler's records -----------------------------------------------------------------------

void ModuleHolderViewController::setCustomMediaKeys(const std::vector<std::string>& keys) {
    customKeyNames_ = keys;
    if (mediaKeys_) mediaKeys_->setCustomKeyNames(customKeyNames_);
}

void ModuleHolderViewController::gotTrackName(const std::string& name, int number, float duration, float position,
                                              bool isPlaying) {
    isMediaPlaying_ = isPlaying;
    if (mediaKeys_) mediaKeys_->setIsPlaying(isPlaying);
    if (name.empty() || number == -1) {
        if (mediaInfo_) hideMediaInfo();
        return;
    }
    showMediaInfo();
    mediaInfo_->gotTrackName(name, number, duration, position, isPlaying);
}

void ModuleHolderViewController::gotAlbumName(const std::string& album, const std::string& artist,
                                              const std::optional<pf::Data>& artworkFileData) {
    showMediaInfo();
    mediaInfo_->gotAlbumName(album, artist, artworkFileData);
}

void ModuleHolderViewController::showMediaInfo() {
    pf::RunLoop::main().cancelPerforms(this, kCallHideMediaInfo);
    if (!mediaInfo_) {
        mediaInfo_ = MediaInfoViewController::create(fetchArt_);
        const auto panel = mediaInfo_->view();
        panel->setHidden(true);
        panel->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin);
        if (const auto delegate = delegate_.lock()) delegate->addMediaInfoViewController(mediaInfo_);
        auto frame = panel->frame();
        frame.origin.y = kMediaInfoTop;
        panel->setFrame(frame);
    } else if (isMediaPlaying_ && mediaInfo_->view()->isHidden()) {
        const auto panel = mediaInfo_->view();
        panel->setAlpha(0);
        panel->setHidden(false);
        panel->setAlpha(1);
        pf::Application::shared().animator().schedule(0, kMediaInfoFadeIn, {});
    }
    if (isMediaPlaying_) {
        const std::weak_ptr<ModuleHolderViewController> weak = sharedAs<ModuleHolderViewController>();
        pf::RunLoop::main().performAfter(kMediaInfoHideDelay, weak, kCallHideMediaInfo, [this] { hideMediaInfo(); });
    }
}

void ModuleHolderViewController::hideMediaInfo() { mediaInfo_->view()->setHidden(true); }

} // namespace trevlin
