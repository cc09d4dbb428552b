#pragma once
// The area under the trackpad that shows one control module at a time. It creates the
// module on screen, swaps it when the user or the server switches mode, keeps the server's
// custom media key names, and drives the now-playing panel, which it creates on the first
// named track and hands to the hub. It is the handler's module and media-view delegate.
// The media, web and presentation modules, the hot-key view and the dock are built. It also
// opens the volume pop-up and the output-device picker. Owns its modules, the panel, the
// pop-up and the picker; the hub (delegate) and the handler are held weakly. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/modules/AlbumArtFetch.h"
#include "Classes/modules/AppIconFetch.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "Classes/modules/HotKeysView.h"
#include "Classes/modules/MediaInfoViewController.h"
#include "Classes/modules/MediaKeysViewController.h"
#include "Classes/modules/ModuleKeyHost.h"
#include "Classes/modules/OutputDeviceSelectorViewController.h"
#include "Classes/modules/PresentationKeysLiteViewController.h"
#include "Classes/modules/PresentationKeysViewController.h"
#include "Classes/modules/VolumeControlPopupViewController.h"
#include "Classes/modules/WebKeysView.h"
#include "Classes/roles/ModuleHolder.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;

class ModuleHolderViewController final : public pf::ViewController,
                                         public ModuleHolder,
                                         public ModuleDelegate,
                                         public MediaViewDelegate,
                                         public PresentationRemoteHost,
                                         public ModuleKeyHost,
                                         public VolumeControlPopupDelegate,
                                         public OutputDeviceSelectorDelegate {
    struct Key {};

public:
    static constexpr double kHeight = 289;
    static constexpr double kModuleTop = 40;
    static constexpr double kModuleHeight = 217;
    static constexpr double kMediaInfoTop = 35;
    static constexpr pf::TimeInterval kMediaInfoFadeIn = 3.0;
    static constexpr pf::TimeInterval kMediaInfoHideDelay = 50.0;
    static constexpr double kVolumePopupAbove = 58;
    static constexpr pf::TimeInterval kVolumePopupFade = 0.5;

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
    bool isPresentationMode() const override;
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
    void gotOutputDeviceList(const std::vector<std::vector<std::string>>& devices) override;

    // --- MediaViewDelegate (the handler)
    void gotTrackName(const std::string& name, int number, float duration, float position, bool isPlaying) override;
    void gotAlbumName(const std::string& album, const std::string& artist,
                      const std::optional<pf::Data>& artworkFileData) override;

    // --- ModuleKeyHost (web remote, hot keys)
    void showWebKeybord() override;
    void showDefaultKeybord() override;
    void raiseEventKeyDown(const std::string& key, const std::string& name) override;

    // --- Volume pop-up and output-device picker
    void hideMediaExtraMenu() override;
    void closeOutputDeviceSelector() override;
    void selectOutputDeviceByName(const std::string& name, const std::string& source,
                                  const std::string& type) override;

    // The hot-key view in the module area; nothing is sent (the server has no mode for it).
    void hotKeysMode();

    void loadView() override;

    bool isShowing() const override { return isViewShowing_; }
    const std::shared_ptr<MediaKeysViewController>& mediaKeysViewController() const { return mediaKeys_; }
    const std::shared_ptr<MediaInfoViewController>& mediaInfoViewController() const { return mediaInfo_; }
    const std::optional<std::vector<std::string>>& mediaKeysCustomKeyNames() const { return customKeyNames_; }
    bool isCovered() const { return coverView_ != nullptr; }
    // The modules and windows on screen; null while not shown.
    std::shared_ptr<WebKeysView> webKeysView() const;
    std::shared_ptr<HotKeysView> hotKeysView() const;
    const std::shared_ptr<VolumeControlPopupViewController>& volumeControlPopupViewController() const {
        return volumePopup_;
    }
    const std::shared_ptr<OutputDeviceSelectorViewController>& outputDeviceSelectorViewController() const {
        return outputSelector_;
    }

    // --- Presentation remotes
    bool sendPresentationAdvance(bool next) override;
    void refreshPresentationMode() override;
    PresentationScreen presentationScreen() const override;
    const std::shared_ptr<PresentationKeysViewController>& getPresentationViewController() const {
        return presentationViewController_;
    }
    const std::shared_ptr<PresentationKeysLiteViewController>& presentationKeysLiteViewController() const {
        return presentationKeysLiteViewController_;
    }

    // The dock: created once, kept across mode switches.
    const std::shared_ptr<AppLauncherViewController>& appLauncherViewController();
    bool isAppLauncherShown() const;
    // From the dock's folder icon: the hub opens the file browser.
    void didOpenFileBrowser();

private:
    void setToMediaModeRaw();
    void releasePresentationRemotes();
    void showRunningShow();
    void showNoModule();
    void resetMode();
    void releaseView();
    void setMainViewController(std::shared_ptr<pf::ViewController> controller);
    void setupView();
    void showMediaInfo();
    void hideMediaInfo();
    void showKeyView(std::shared_ptr<pf::ViewController>& slot, const std::shared_ptr<pf::View>& keys);
    void hideMediaExtraMenuEnd();

    const std::weak_ptr<ModuleHolderDelegate> delegate_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    const AlbumArtFetch fetchArt_;
    std::shared_ptr<pf::View> inputAccessoryHolderView_;
    std::shared_ptr<pf::View> coverView_;
    std::shared_ptr<pf::ViewController> currentViewController_;
    std::shared_ptr<MediaKeysViewController> mediaKeys_;
    std::shared_ptr<MediaInfoViewController> mediaInfo_;
    std::shared_ptr<PresentationKeysViewController> presentationViewController_;
    std::shared_ptr<PresentationKeysLiteViewController> presentationKeysLiteViewController_;
    std::shared_ptr<pf::ViewController> webKeys_;
    std::shared_ptr<pf::ViewController> hotKeys_;
    std::shared_ptr<VolumeControlPopupViewController> volumePopup_;
    std::shared_ptr<OutputDeviceSelectorViewController> outputSelector_;
    std::weak_ptr<pf::ViewController> outputSelectorPresenter_;
    bool outputSelectorClosing_ = false;
    std::optional<std::vector<std::vector<std::string>>> pendingOutputDevices_;
    std::optional<std::vector<std::string>> customKeyNames_;
    const AppIconFetch fetchIcon_;
    std::shared_ptr<AppLauncherViewController> appLauncher_;
    bool isViewShowing_ = false;
    bool isMediaPlaying_ = false;
};

} // namespace trevlin
