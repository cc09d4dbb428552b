#pragma once
// The area under the trackpad that shows one control module at a time. It creates the
// module on screen, swaps it when the user or the server switches mode, keeps the server's
// custom media key names, and drives the now-playing panel, which it creates on the first
// named track and hands to the hub. It is the handler's module and media-view delegate.
// The media module and the dock exist so far: web and presentation show an empty area
// (their mode switches are still sent). Owns its modules and the panel; the hub (delegate)
// and the handler are held weakly. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/modules/AlbumArtFetch.h"
#include "Classes/modules/AppIconFetch.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "Classes/modules/MediaInfoViewController.h"
#include "Classes/modules/MediaKeysViewController.h"
#include "Classes/shell/ModuleHolder.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;

class ModuleHolderViewController final : public pf::ViewController,
                                         public ModuleHolder,
                                         public ModuleDelegate,
                                         public MediaViewDelegate {
    struct Key {};

public:
    static constexpr double kHeight = 289;
    static constexpr double kModuleTop = 40;
    static constexpr double kModuleHeight = 217;
    static constexpr double kMediaInfoTop = 35;
    static constexpr pf::TimeInterval kMediaInfoFadeIn = 3.0;
    static constexpr pf::TimeInterval kMediaInfoHideDelay = 50.0;

    static std::shared_ptr<ModuleHolderViewController> create(std::weak_ptr<ModuleHolderDelegate> delegate,
                                                              std::weak_ptr<CorvaneProtocolHandler> handler,
                                                              AlbumArtFetch fetchArt, AppIconFetch fetchIcon = {});
    ModuleHolderViewController(Key, std::weak_ptr<ModuleHolderDelegate> delegate,
                               std::weak_ptr<CorvaneProtocolHandler> handler, AlbumArtFetch fetchArt,
                               AppIconFetch fetchIcon = {});
    ~ModuleHolderViewController() override;

    // --- ModuleHolder (the hub and the keyboard toolbar)
    std::shared_ptr<pf::View> view() override { return pf::ViewController::view(); }
    void mediaMode() override;
    void webMode() override;
    void presentationMode() override;
    void appLauncherMode() override;
    void showMediaExtraMenu() override;
    bool isPresentationMode() const override { return false; }
    void activate() override;
    void screenWillHide() override;
    void postDisconnectCleanup() override;
    void coverUp(bool covered) override;
    void setInputAccessory(std::shared_ptr<pf::View> toolbar) override;
    std::shared_ptr<ModuleDelegate> moduleDelegate() override;
    std::shared_ptr<AppLauncherDelegate> dock() override { return appLauncherViewController(); }
    std::shared_ptr<MediaViewDelegate> mediaViewDelegate() override;

    // --- ModuleDelegate (the handler)
    void setToMediaMode() override;
    void setToWebMode() override;
    void setToPresentationMode() override;
    void setToAppLauncherMode() override;
    void setCustomMediaKeys(const std::vector<std::string>& keys) override;

    // --- MediaViewDelegate (the handler)
    void gotTrackName(const std::string& name, int number, float duration, float position, bool isPlaying) override;
    void gotAlbumName(const std::string& album, const std::string& artist,
                      const std::optional<pf::Data>& artworkFileData) override;

    void loadView() override;

    bool isShowing() const { return isViewShowing_; }
    const std::shared_ptr<MediaKeysViewController>& mediaKeysViewController() const { return mediaKeys_; }
    const std::shared_ptr<MediaInfoViewController>& mediaInfoViewController() const { return mediaInfo_; }
    const std::optional<std::vector<std::string>>& mediaKeysCustomKeyNames() const { return customKeyNames_; }
    bool isCovered() const { return coverView_ != nullptr; }
    // The dock: created once, kept across mode switches.
    const std::shared_ptr<AppLauncherViewController>& appLauncherViewController();
    bool isAppLauncherShown() const;
    // From the dock's folder icon: the hub opens the file browser.
    void didOpenFileBrowser();

private:
    void setToMediaModeRaw();
    void showNoModule();
    void resetMode();
    void releaseView();
    void setMainViewController(std::shared_ptr<pf::ViewController> controller);
    void setupView();
    void showMediaInfo();
    void hideMediaInfo();

    const std::weak_ptr<ModuleHolderDelegate> delegate_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    const AlbumArtFetch fetchArt_;
    std::shared_ptr<pf::View> inputAccessoryHolderView_;
    std::shared_ptr<pf::View> coverView_;
    std::shared_ptr<pf::ViewController> currentViewController_;
    std::shared_ptr<MediaKeysViewController> mediaKeys_;
    std::shared_ptr<MediaInfoViewController> mediaInfo_;
    std::optional<std::vector<std::string>> customKeyNames_;
    const AppIconFetch fetchIcon_;
    std::shared_ptr<AppLauncherViewController> appLauncher_;
    bool isViewShowing_ = false;
    bool isMediaPlaying_ = false;
};

} // namespace trevlin
