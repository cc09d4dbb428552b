#pragma once
// The widget's panel: a status view, an error (password) view and a remote view with media
// buttons, the track now playing and a row of the computer's media applications. It owns
// the widget's command client and shows what the client tells it (WidgetDisplay); its
// buttons send through the client. Three layouts by width: narrow, wide zoomed (exactly
// 375 points) and wide; built in code, each under its interface file's name.
//
// The hosting TodayViewController is its delegate (not owned): height requests and opening
// the app go there. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/ViewController.h"
#include "widget/WidgetCommandClient.h"
#include "widget/WidgetDisplay.h"

namespace trevlin::widget {

class WidgetViewControllerDelegate {
public:
    virtual ~WidgetViewControllerDelegate() = default;
    virtual void setPreferredContentHeight(double height) = 0;
    virtual void switchToApp() = 0;
};

class WidgetViewController final : public pf::ViewController, public WidgetDisplay {
public:
    static constexpr const char* kNarrowLayout = "WidgetViewController";
    static constexpr const char* kWideLayout = "WidgetViewControllerWide";
    static constexpr const char* kWideZoomedLayout = "WidgetViewControllerWideZoomed";
    static constexpr double kCompactHeight = 65.0;
    static constexpr double kWideCompactHeight = 97.0;
    static constexpr double kProgressInterval = 0.2;
    static constexpr int kAppButtonTag = 2;

    // `layout` is one of the three names above.
    WidgetViewController(std::string layout, double width, WidgetCommandClient::Environment environment);
    ~WidgetViewController() override;

    const std::string& layout() const { return layout_; }
    bool isWide() const { return isWide_; }
    void setDelegate(WidgetViewControllerDelegate* delegate) { delegate_ = delegate; }
    WidgetCommandClient& client() { return *client_; }

    // Seconds as "m:ss", or "h:mm:ss" from one hour up.
    static std::string timeFormatted(int seconds);
    // Album art from the computer's file or the web, decoded; null for anything but a picture
    // and for one with a side past twice the screen's longest (refused from its header): the
    // widget draws far less, and a larger picture's pixels are never taken.
    static pf::ImagePtr albumArtPicture(const pf::Data& bytes);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // NO closes the link (once a key pressed before has gone out) and ends the reconnect
    // loop; the panel counts as not connected, the progress stops following the position,
    // and the link is made again when the panel appears again, unless it is still there.
    void setViewLoaded(bool loaded);

    // Actions.
    void noConnectionButtonTap() { switchToApp(); }
    void switchToAppButtonTap() { switchToApp(); }
    void mediaPlayPauseButtonTap() { client_->sendProgramKey("PLAYPAUSE"); }
    void mediaBackButtonTap() { client_->sendProgramKey("TRACKPREV"); }
    void mediaNextButtonTap() { client_->sendProgramKey("TRACKNEXT"); }
    void volumeUpButtonTap() { client_->sendKey("VOLUP"); }
    void volumeMuteButtonTap() { client_->sendKey("VOLMUTE"); }
    void volumeDownButtonTap() { client_->volumeDownButtonTap(); }
    void sleepButtonTap() { client_->sleepComputer(); }
    void showMoreTap() { toggleDetailedView(); }
    void didTapAppButton(pf::Button& button);

    // WidgetDisplay
    void didConnect(bool connected, const std::optional<std::string>& message,
                    const std::optional<std::string>& details) override;
    void showErrorScreen(const std::string& message) override;
    void setupHeight() override;
    std::string computerNameSpacerText() const override { return isWide_ ? "\r" : ""; }
    void setComputerNameLabelText(const std::string& text) override { computerNameLabelText_ = text; }
    void updateComputerLabel() override;
    void updateTrackInfo() override;
    void updatePlayerState() override;
    void updatePlayerTrackPosition() override;
    void updateMediaIconImage() override;
    void setMediaIconImage(const pf::ImagePtr& image) override;
    void showMediaAppList() override;
    void preShowAlbumInfo() override;

    void setViewHeight(double height);
    double getVisibleSize(bool compact) const;
    void setDetailedViewVisible(bool visible);
    void toggleDetailedView();
    void updatePlayerProgress();

    // What is on screen, for hosts and tests.
    bool isConnected() const { return isConnected_; }
    bool showsPauseIcon() const { return showsPause_; }
    bool hasAlbumArt() const { return hasAlbumArt_; }
    std::shared_ptr<pf::View> remoteView() const { return remoteView_; }
    std::shared_ptr<pf::View> statusView() const { return statusView_; }
    std::shared_ptr<pf::View> passwordView() const { return passwordView_; }
    std::shared_ptr<pf::View> appRowView() const { return appRowView_; }
    std::shared_ptr<pf::ImageView> mediaIconImageView() const { return mediaIconImageView_; }
    std::shared_ptr<pf::Label> statusMessageLabel() const { return statusMessageLabel_; }
    std::shared_ptr<pf::Label> statusMessageDetailLabel() const { return statusMessageDetailLabel_; }
    std::shared_ptr<pf::Label> passwordViewStatus() const { return passwordViewStatus_; }
    std::shared_ptr<pf::Label> computerNameLabel() const { return computerNameLabel_; }
    std::shared_ptr<pf::Label> songInfoLabel() const { return songInfoLabel_; }
    std::shared_ptr<pf::Label> trackProgressLabel() const { return trackProgressLabel_; }
    std::shared_ptr<pf::Label> trackDurationLabel() const { return trackDurationLabel_; }
    std::shared_ptr<pf::ProgressView> playerProgressView() const { return playerProgressView_; }
    std::shared_ptr<pf::Button> moreButton() const { return moreButton_; }
    std::shared_ptr<pf::Button> statusViewAppSwitchButton() const { return statusViewAppSwitchButton_; }
    std::vector<std::string> appButtonKeys() const;

private:
    void initWidget();
    void switchToApp();
    void showView(const std::shared_ptr<pf::View>& view);
    void showAlbumInfo();
    void setAlbumInfoVisible(bool visible);
    std::shared_ptr<pf::Button> button(const std::shared_ptr<pf::View>& parent, pf::Rect frame, const std::string& label,
                                       void (WidgetViewController::*action)());

    const std::string layout_;
    const double width_;
    const bool isWide_;
    WidgetViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<WidgetCommandClient> client_;
    bool isLoaded_ = false;
    bool isConnected_ = false;
    std::string computerNameLabelText_;
    bool hasAlbumInfo_ = false;
    bool hasAlbumArt_ = false;
    bool isTrackingPlayerPosition_ = false;
    bool resumeTrackingOnAppear_ = false;  // the progress was following a track when the panel went
    bool reconnectOnAppear_ = false;       // the link was closed when the panel went
    bool offScreen_ = false;               // gone, and not connected whatever a late login says
    bool loginAnswered_ = false;           // the current link's login was taken, on screen or not
    bool showsPause_ = false;

    std::shared_ptr<pf::View> remoteView_, statusView_, passwordView_, appRowView_;
    std::shared_ptr<pf::Label> passwordViewStatus_, computerNameLabel_, songInfoLabel_, trackProgressLabel_,
        trackDurationLabel_, statusMessageLabel_, statusMessageDetailLabel_;
    std::shared_ptr<pf::ImageView> mediaIconImageView_, albumIconImageView_;
    std::shared_ptr<pf::Button> playPauseButton_, moreButton_, statusViewAppSwitchButton_, remoteViewAppSwitchButton_,
        sleepButton_;
    std::shared_ptr<pf::ProgressView> playerProgressView_;
    std::shared_ptr<pf::ActivityIndicatorView> connectingIndicatorView_;
};

} // namespace trevlin::widget
