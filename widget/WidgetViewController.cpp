/*
 * Builds the widget's panel in code and keeps it in step with the command client. Three views
 * share the panel; the client's display calls choose the one shown and fill it from the client's
 * media state, while taps go back to the client or to the delegate. loadView() has to run before
 * the other display code, which uses the views unchecked. The first appearance starts the
 * connection, and later ones renew it only if it has gone. Leaving the screen pauses the progress
 * refresh and drops the connected state, with flags carrying both over to the next appearance.
 */
#include "widget/WidgetViewController.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "Classes/connection/codec/ReceivedFileDirectory.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/Screen.h"

namespace trevlin::widget {

namespace {

// Names the queued progress refresh on the run loop. Queueing and cancelling have to use the same
// name, or an old refresh would run on beside a new one.
constexpr const char* kCallPosition = "updatePlayerTrackPosition";
constexpr const char* kPlayIcon = "WidgetPlayIcon.png";
constexpr const char* kPauseIcon = "WidgetPauseIcon.png";
constexpr const char* kMissingAlbumArt = "WidgetMissingAlbumArt.png";
constexpr const char* kOpenAppLabel = "Open Corvane";
constexpr double kInset = 8;
constexpr double kRowHeight = 60;
constexpr double kRowGap = 7;
constexpr double kRowBottomMargin = 5;
constexpr double kSideButtonWidth = 68;
constexpr double kPasswordViewHeight = 110;

pf::ImagePtr named(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

// The server's times run to a float's range: past an int's they show as the longest time.
int wholeSeconds(double seconds) {
    // Written as a negated comparison so that NaN gives 0 as well; converting NaN to int is
    // undefined, and so is converting a value past int's range. 3e9 seconds is held at 2147483647
    // and shows as "596523:14:07".
    if (!(seconds > 0)) return 0;
    return seconds >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(seconds);
}

pf::Rect withHeight(pf::Rect frame, double height) {
    frame.size.height = height;
    return frame;
}

} // namespace

// Any layout name but the narrow one counts as wide, the zoomed one included. The client receives
// this controller as its display while the view pointers are still null, so display calls are
// valid only once loadView() has run.
WidgetViewController::WidgetViewController(std::string layout, double width, WidgetCommandClient::Environment environment)
    : layout_(std::move(layout)), width_(width), isWide_(layout_ != kNarrowLayout),
      client_(WidgetCommandClient::create(std::move(environment), *this)) {}

WidgetViewController::~WidgetViewController() {
    // Removes the queued refresh, then tells the client that the view is gone. The client is held
    // by shared pointer, so its own destruction need not follow from this one.
    pf::RunLoop::main().cancelPerforms(this);
    client_->setViewLoaded(false);
}

std::string WidgetViewController::timeFormatted(int seconds) {
    // Negative input shows as "0:00". 125 gives "2:05" and 3725 gives "1:02:05"; only the leading
    // number goes without padding.
    seconds = std::max(seconds, 0);
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%01d:%02d", seconds / 60, seconds % 60);
    }
    return text;
}

// Makes a button whose label is both its title and its accessibility name, so a later setTitle()
// leaves the latter alone. sharedAs() needs the controller to be owned by a shared pointer
// already, which rules out calling this from the constructor. The action holds the controller
// weakly: a strong pointer would close a cycle from controller to view to button and back.
std::shared_ptr<pf::Button> WidgetViewController::button(const std::shared_ptr<pf::View>& parent, pf::Rect frame,
                                                         const std::string& label,
                                                         void (WidgetViewController::*action)()) {
    auto b = std::make_shared<pf::Button>(frame);
    b->setAccessibilityLabel(label);
    b->setTitle(label);
    const std::weak_ptr<WidgetViewController> weak = sharedAs<WidgetViewController>();
    b->addAction(
        [weak, action](pf::Control&) {
            if (const auto self = weak.lock()) ((*self).*action)();
        },
        pf::ControlEventTouchUpInside);
    parent->addSubview(b);
    return b;
}

void WidgetViewController::loadView() {
    const double compact = isWide_ ? kWideCompactHeight : kCompactHeight;
    const double w = width_;
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, w, compact});
    root->setAccessibilityLabel(layout_);
    setView(root);

    // The remote view: media application icon, computer and track, buttons, progress.
    remoteView_ = std::make_shared<pf::View>(pf::Rect{0, 0, w, compact});
    root->addSubview(remoteView_);
    const double icon = compact - 2 * kInset;
    mediaIconImageView_ = std::make_shared<pf::ImageView>(pf::Rect{kInset, kInset, icon, icon});
    // Lies exactly over the media icon. The two pictures are faded against each other rather than
    // hidden, as are the computer name and song labels below.
    albumIconImageView_ = std::make_shared<pf::ImageView>(pf::Rect{kInset, kInset, icon, icon});
    remoteView_->addSubview(mediaIconImageView_);
    remoteView_->addSubview(albumIconImageView_);
    // The text column starts right of the icon and leaves 40 points at the right edge for the "+"
    // button. On a narrow panel 320 wide the icon is 65 - 16 = 49, x0 is 8 + 49 + 8 = 65 and the
    // text is 320 - 65 - 40 = 215 wide.
    const double x0 = kInset + icon + kInset;
    const double textWidth = w - x0 - 40;
    const double textHeight = isWide_ ? 36 : 16;
    computerNameLabel_ = std::make_shared<pf::Label>(pf::Rect{x0, 4, textWidth, textHeight});
    songInfoLabel_ = std::make_shared<pf::Label>(pf::Rect{x0, 4, textWidth, textHeight});
    for (const auto& l : {computerNameLabel_, songInfoLabel_}) {
        l->setNumberOfLines(isWide_ ? 2 : 1);
        remoteView_->addSubview(l);
    }
    const double progressY = 4 + textHeight + 2;
    playerProgressView_ = std::make_shared<pf::ProgressView>(pf::Rect{x0, progressY, textWidth, 2});
    remoteView_->addSubview(playerProgressView_);
    trackProgressLabel_ = std::make_shared<pf::Label>(pf::Rect{x0, progressY + 2, 48, 10});
    trackDurationLabel_ = std::make_shared<pf::Label>(pf::Rect{x0 + textWidth - 48, progressY + 2, 48, 10});
    remoteView_->addSubview(trackProgressLabel_);
    remoteView_->addSubview(trackDurationLabel_);
    moreButton_ = button(remoteView_, {w - 34, 4, 26, 26}, "More", &WidgetViewController::showMoreTap);
    moreButton_->setTitle("+");
    const double row = compact - 30;
    const double step = isWide_ ? 40 : 32;
    double x = x0;
    // Hands out the left edge of one button after another, moving x through its reference capture.
    // In the narrow example above that gives 65, 97, 129 and so on, so the order of the calls
    // below is the order on screen.
    const auto next = [&x, step] {
        const double at = x;
        x += step;
        return at;
    };
    button(remoteView_, {next(), row, 30, 26}, "Prev", &WidgetViewController::mediaBackButtonTap);
    playPauseButton_ = button(remoteView_, {next(), row, 30, 26}, "Play", &WidgetViewController::mediaPlayPauseButtonTap);
    button(remoteView_, {next(), row, 30, 26}, "Next", &WidgetViewController::mediaNextButtonTap);
    button(remoteView_, {next(), row, 30, 26}, "Volume Down", &WidgetViewController::volumeDownButtonTap);
    button(remoteView_, {next(), row, 30, 26}, "Mute", &WidgetViewController::volumeMuteButtonTap);
    button(remoteView_, {next(), row, 30, 26}, "Volume Up", &WidgetViewController::volumeUpButtonTap);
    // The detailed part, below the compact height.
    appRowView_ = std::make_shared<pf::View>(pf::Rect{kInset, compact, w - 2 * kInset - kSideButtonWidth - kInset, kRowHeight});
    appRowView_->setAccessibilityLabel("Applications");
    remoteView_->addSubview(appRowView_);
    // The two side buttons match the height of the application row: 28 points, a gap of 4 and
    // another 28 make its 60. The row stops 8 points short of them.
    sleepButton_ = button(remoteView_, {w - kInset - kSideButtonWidth, compact, kSideButtonWidth, 28}, "Sleep",
                          &WidgetViewController::sleepButtonTap);
    remoteViewAppSwitchButton_ = button(remoteView_, {w - kInset - kSideButtonWidth, compact + 32, kSideButtonWidth, 28},
                                        kOpenAppLabel, &WidgetViewController::switchToAppButtonTap);

    // The status view.
    statusView_ = std::make_shared<pf::View>(pf::Rect{0, 0, w, compact});
    root->addSubview(statusView_);
    connectingIndicatorView_ = std::make_shared<pf::ActivityIndicatorView>();
    connectingIndicatorView_->setFrame({kInset, compact / 2 - 10, 20, 20});
    statusView_->addSubview(connectingIndicatorView_);
    statusMessageLabel_ = std::make_shared<pf::Label>(pf::Rect{36, 8, w - 144, 20});
    statusMessageDetailLabel_ = std::make_shared<pf::Label>(pf::Rect{36, 30, w - 144, 20});
    statusView_->addSubview(statusMessageLabel_);
    statusView_->addSubview(statusMessageDetailLabel_);
    statusViewAppSwitchButton_ = button(statusView_, {w - 100, compact / 2 - 15, 92, 30}, kOpenAppLabel,
                                        &WidgetViewController::noConnectionButtonTap);

    // The error screen.
    passwordView_ = std::make_shared<pf::View>(pf::Rect{0, 0, w, kPasswordViewHeight});
    root->addSubview(passwordView_);
    passwordViewStatus_ = std::make_shared<pf::Label>(pf::Rect{kInset, kInset, w - 2 * kInset, 60});
    passwordViewStatus_->setNumberOfLines(4);
    passwordView_->addSubview(passwordViewStatus_);
    button(passwordView_, {w / 2 - 60, 74, 120, 30}, "Run Corvane", &WidgetViewController::noConnectionButtonTap);
    // The status view alone stays visible, until the client reports a connection or an error.
    passwordView_->setHidden(true);
    remoteView_->setHidden(true);
}

void WidgetViewController::viewDidLoad() {
    albumIconImageView_->setAlpha(0);
    songInfoLabel_->setAlpha(0);
    for (const auto& v : {remoteView_, statusView_, passwordView_}) v->setBackgroundColor(pf::Color::clear());
}

void WidgetViewController::viewDidAppear(bool) {
    offScreen_ = false;
    client_->setViewLoaded(true);
    // The first appearance sets the widget up and connects. A later one acts on the link only if
    // setViewLoaded(false) came in between, and the exchange makes sure that happens once per
    // departure.
    if (!isLoaded_) {
        initWidget();
    } else if (std::exchange(reconnectOnAppear_, false)) {
        if (client_->isStreamsConnected() || client_->connection().isConnecting()) {
            // Kept while what waited on it went out: a new link would drop what still waits.
            isConnected_ = loginAnswered_ && client_->isStreamsConnected();
        } else {
            // Going off screen closed the link: what was shown as connected no longer is.
            client_->connectionRetry();
        }
    }
    isLoaded_ = true;
    // Starts the refresh again after the link has been dealt with. If the track no longer plays,
    // updatePlayerTrackPosition() draws once and queues nothing more.
    if (std::exchange(resumeTrackingOnAppear_, false)) updatePlayerTrackPosition();
}

// Passing true only informs the client; offScreen_ is cleared in viewDidAppear(). Passing false
// puts the panel's own flags in order before the client is told, so a didConnect() arriving from
// that call on already finds the panel off screen.
void WidgetViewController::setViewLoaded(bool loaded) {
    if (!loaded && isTrackingPlayerPosition_) {
        // Off screen nobody sees the progress: its refresh waits for the next appearance.
        pf::RunLoop::main().cancelPerforms(this, kCallPosition);
        isTrackingPlayerPosition_ = false;
        resumeTrackingOnAppear_ = true;
    }
    if (!loaded && isLoaded_) reconnectOnAppear_ = true;
    if (!loaded) {
        // Its link is closed, or closing once a pressed key has gone out.
        offScreen_ = true;
        // loginAnswered_ is left as it is: if the link outlives the absence, viewDidAppear() uses
        // it to restore this flag without a new login.
        isConnected_ = false;
    }
    client_->setViewLoaded(loaded);
}

void WidgetViewController::initWidget() {
    setViewHeight(isWide_ ? kWideCompactHeight : kCompactHeight);
    // The remembered application is put in place before connecting, so the media state already
    // names it when the link comes up.
    client_->media().currentMediaAppName = client_->store().lastMediaAppName();
    songInfoLabel_->setAlpha(0);
    albumIconImageView_->setAlpha(0);
    playerProgressView_->setProgress(0);
    setupHeight();
    client_->connectToServer();
    updateComputerLabel();
    appRowView_->layer().cornerRadius = 5.0;
    appRowView_->setClipsToBounds(true);
}

void WidgetViewController::switchToApp() {
    if (delegate_) delegate_->switchToApp();
}

// --- Heights ---------------------------------------------------------------------------

void WidgetViewController::setupHeight() {
    setViewHeight(isWide_ ? kWideCompactHeight : kCompactHeight);
    connectingIndicatorView_->setHidden(false);
    connectingIndicatorView_->startAnimating();
}

// Resizes the remote view and the root together and asks the host for the same height. The status
// and error views keep their own frames. The remote view's height also serves as the record of
// whether the detailed part is open, which toggleDetailedView() reads.
void WidgetViewController::setViewHeight(double height) {
    remoteView_->setFrame(withHeight(remoteView_->frame(), height));
    view()->setFrame(withHeight(view()->frame(), height));
    if (delegate_) delegate_->setPreferredContentHeight(height);
}

// Works the heights out from the frames laid out in loadView(). Compact is the icon plus its
// margin above and below: 49 + 16 = 65 narrow, 81 + 16 = 97 wide. Detailed is the row's bottom
// edge plus 5: 65 + 60 + 5 = 130 narrow, 162 wide.
double WidgetViewController::getVisibleSize(bool compact) const {
    if (compact) return mediaIconImageView_->frame().size.height + 2 * mediaIconImageView_->frame().origin.y;
    return appRowView_->frame().origin.y + appRowView_->frame().size.height + kRowBottomMargin;
}

void WidgetViewController::toggleDetailedView() {
    // Exact comparison of doubles works here because the heights are whole numbers, and the
    // compact sum equals the layout's compact constant. Any other height counts as open, so a tap
    // closes it.
    setDetailedViewVisible(remoteView_->frame().size.height == getVisibleSize(true));
}

void WidgetViewController::setDetailedViewVisible(bool visible) {
    moreButton_->setTitle(visible ? "-" : "+");
    setViewHeight(getVisibleSize(!visible));
    for (const auto& v : {appRowView_, std::static_pointer_cast<pf::View>(remoteViewAppSwitchButton_),
                          std::static_pointer_cast<pf::View>(sleepButton_)}) {
        v->setHidden(!visible);
    }
}

// Hides all three views before showing one, so two never overlap. The one shown is centred across
// the panel and set at its top.
void WidgetViewController::showView(const std::shared_ptr<pf::View>& shown) {
    remoteView_->setHidden(true);
    statusView_->setHidden(true);
    passwordView_->setHidden(true);
    auto frame = shown->frame();
    frame.origin = {view()->frame().size.width * 0.5 - frame.size.width * 0.5, 0};
    shown->setFrame(frame);
    shown->setHidden(false);
}

// --- Connection states -----------------------------------------------------------------

void WidgetViewController::didConnect(bool connected, const std::optional<std::string>& message,
                                      const std::optional<std::string>& details) {
    // Two separate facts: the login was accepted, and the panel may show itself as connected. A
    // login answered off screen sets only the first.
    loginAnswered_ = connected;
    isConnected_ = connected && !offScreen_;
    if (connected) {
        showView(remoteView_);
        setDetailedViewVisible(false);
    } else {
        // Without a message the previous text stays. Missing details hide both the detail line and
        // the button that opens the app.
        if (message) statusMessageLabel_->setText(*message);
        if (details) statusMessageDetailLabel_->setText(*details);
        statusMessageDetailLabel_->setHidden(!details);
        statusViewAppSwitchButton_->setHidden(!details);
        showView(statusView_);
        setDetailedViewVisible(false);
        // Comes after setDetailedViewVisible(), which sets a height of its own; the last call
        // decides what the host is asked for.
        setViewHeight(statusView_->frame().size.height);
    }
    connectingIndicatorView_->stopAnimating();
    connectingIndicatorView_->setHidden(true);
}

void WidgetViewController::showErrorScreen(const std::string& message) {
    auto frame = passwordView_->frame();
    frame.origin = {view()->frame().size.width / 2 - frame.size.width / 2, 0};
    passwordView_->setFrame(frame);
    setPreferredContentSize(frame.size);
    // Closing the detailed part sets the compact height, so the error view's 110 points have to be
    // applied afterwards. The next didConnect() brings the panel back to compact.
    setDetailedViewVisible(false);
    setViewHeight(preferredContentSize().height);
    remoteView_->setHidden(true);
    statusView_->setHidden(true);
    passwordViewStatus_->setText(message);
    // The interface file's error view is seen whenever the other two are hidden.
    passwordView_->setHidden(false);
}

// The application is named only while connected: "Studio" with "Player" reads "Studio - Player" on
// the narrow layout and takes two lines on a wide one. The wide text ends its first line with a
// break even when no application follows.
void WidgetViewController::updateComputerLabel() {
    const auto& media = client_->media();
    if (media.currentMediaAppName && isConnected_) {
        computerNameLabel_->setText(computerNameLabelText_ + (isWide_ ? " \r" : " - ") + *media.currentMediaAppName);
    } else {
        computerNameLabel_->setText(isWide_ ? computerNameLabelText_ + " \r" : computerNameLabelText_);
    }
}

// --- Now playing -----------------------------------------------------------------------

pf::ImagePtr WidgetViewController::albumArtPicture(const pf::Data& bytes) {
    return pf::Image::fromData(bytes, 1.0, 2 * pf::Screen::main().longestPixelSide());
}

void WidgetViewController::updateTrackInfo() {
    const auto& media = client_->media();
    // Both names are needed. With either one missing the song text and picture are cleared, but
    // the play button still has to follow the player's state.
    if (media.artistName.empty() || media.trackName.empty()) {
        songInfoLabel_->setText("");
        albumIconImageView_->setImage(nullptr);
        updatePlayerState();
        return;
    }
    hasAlbumInfo_ = true;
    songInfoLabel_->setText(media.trackName + (isWide_ ? "\r" : " - ") + media.artistName);
    trackDurationLabel_->setText(timeFormatted(wholeSeconds(media.trackDuration)));
    // Set again only once a picture has really been decoded. No local path, no file, an unreadable
    // or oversized one and bytes that are no picture all end at the placeholder below.
    hasAlbumArt_ = false;
    if (!media.artworkFileName.empty()) {
        if (const auto path = WidgetConnection::pathForLocalFile(media.artworkFileName);
            path && pf::FileUtil::fileExists(*path)) {
            const auto bytes = pf::FileUtil::readRegularFile(*path, ReceivedFileDirectory::Policy{}.maxFileSize);
            const auto image = bytes ? albumArtPicture(*bytes) : nullptr;
            if (image) {
                albumIconImageView_->setImage(image->scaledTo(albumIconImageView_->frame().size));
                hasAlbumArt_ = true;
            }
        }
    }
    // With hasAlbumArt_ false a fade keeps the media icon in front, so the placeholder is seen
    // only where an earlier track's art was already showing.
    if (!hasAlbumArt_) albumIconImageView_->setImage(named(kMissingAlbumArt));
    showAlbumInfo();
    updatePlayerState();
}

void WidgetViewController::preShowAlbumInfo() {
    if (hasAlbumInfo_) showAlbumInfo();
}

void WidgetViewController::showAlbumInfo() {
    if (albumIconImageView_->alpha() != 1.0) setAlbumInfoVisible(true);
}

void WidgetViewController::setAlbumInfoVisible(bool visible) {
    const double target = visible ? 1.0 : 0.0;
    if (albumIconImageView_->alpha() == target) return;
    // The song text takes the place of the computer's name, so fading in without a track would
    // leave that spot blank.
    if (visible && client_->media().trackName.empty()) return;
    // The frames are copied each time so that both pairs lie exactly over each other while they
    // cross-fade.
    songInfoLabel_->setFrame(computerNameLabel_->frame());
    albumIconImageView_->setFrame(mediaIconImageView_->frame());
    // The labels follow the requested visibility, the pictures follow this value. Visible without
    // art ends with the song at 1, the computer name at 0, the media icon at 1 and the album
    // picture at 0. It is captured by value, so a track change during the fade does not alter it.
    const bool art = hasAlbumArt_ && visible;
    const std::weak_ptr<WidgetViewController> weak = sharedAs<WidgetViewController>();
    pf::View::animate(1.0, [weak, target, art] {
        const auto self = weak.lock();
        if (!self) return;
        self->songInfoLabel_->setAlpha(target);
        self->computerNameLabel_->setAlpha(1 - target);
        self->mediaIconImageView_->setAlpha(art ? 0 : 1);
        self->albumIconImageView_->setAlpha(art ? 1 : 0);
    });
}

void WidgetViewController::updatePlayerState() {
    const auto& media = client_->media();
    // For an application that isManagedProgram() turns down, or with none named, the button shows
    // play even if the media state says playing, and the album information is asked to go.
    const bool managed = media.currentMediaAppName && isManagedProgram(*media.currentMediaAppName);
    showsPause_ = managed && media.isPlaying;
    playPauseButton_->setImage(named(showsPause_ ? kPauseIcon : kPlayIcon));
    setAlbumInfoVisible(managed);
}

// Draws the progress and queues itself again every 0.2 seconds while the track plays. The client
// may call it at any time as well: cancelling the queued run first keeps a single chain going
// instead of adding one per call. Once playback has stopped it draws a last time and lets the
// chain end.
void WidgetViewController::updatePlayerTrackPosition() {
    if (isTrackingPlayerPosition_) pf::RunLoop::main().cancelPerforms(this, kCallPosition);
    updatePlayerProgress();
    if (!client_->media().isPlaying) {
        isTrackingPlayerPosition_ = false;
        return;
    }
    const std::weak_ptr<WidgetViewController> weak = sharedAs<WidgetViewController>();
    pf::RunLoop::main().performAfter(kProgressInterval, weak, kCallPosition, [weak] {
        if (const auto self = weak.lock()) self->updatePlayerTrackPosition();
    });
    isTrackingPlayerPosition_ = true;
}

void WidgetViewController::updatePlayerProgress() {
    const auto& media = client_->media();
    if (media.trackDuration <= 0) {
        playerProgressView_->setProgress(0);
        return;
    }
    // The computer's position is carried forward by the local time since it was captured, so the
    // capture time must come from the same uptime clock. Captured at 30 s and uptime 1000, it is
    // 42.5 s at uptime 1012.5; of a 170 s track that is 0.25, labelled "0:42".
    const double position = media.trackPosition + (pf::Clock::uptime() - media.trackPositionCaptureTime);
    if (media.trackDuration > position) {
        playerProgressView_->setProgress(position / media.trackDuration);
        trackProgressLabel_->setText(timeFormatted(wholeSeconds(position)));
    } else {
        // An estimate at or past the end is held at a full bar and the track's length until newer
        // media state arrives.
        playerProgressView_->setProgress(1.0);
        trackProgressLabel_->setText(timeFormatted(wholeSeconds(media.trackDuration)));
    }
}

// --- Media application icon and the application row -------------------------------------

void WidgetViewController::setMediaIconImage(const pf::ImagePtr& image) {
    const double side = mediaIconImageView_->frame().size.width;
    mediaIconImageView_->setImage(image ? image->scaledTo({side, side}) : nullptr);
}

// If the media state has no icon for the application, the picture already shown stays.
void WidgetViewController::updateMediaIconImage() {
    // Only the icon shown is decoded, however often the list names the application.
    if (const auto* data = client_->media().mediaAppIcon()) setMediaIconImage(WidgetMediaState::iconPicture(*data));
}

void WidgetViewController::showMediaAppList() {
    // A copy of the list, since removing a view changes the row's own. Tag and type are both
    // checked, so only buttons made below are taken out.
    const auto subviews = appRowView_->subviews();
    for (const auto& v : subviews) {
        if (v->tag() == kAppButtonTag && std::dynamic_pointer_cast<pf::Button>(v)) v->removeFromSuperview();
    }
    const double w = appRowView_->frame().size.width;
    const double h = appRowView_->frame().size.height;
    const double side = std::min(h - 2 * kRowGap, h);
    // The highest index allowed, not a count. On a panel 320 wide the row is 228 by 60, so the
    // side is 46 and last is int(214 / 46) = 4: up to five buttons, at 7, 60, 113, 166 and 219,
    // the fifth cut off by the row's clipping.
    const int last = static_cast<int>((w - 2 * kRowGap) / (h - 2 * kRowGap));
    int placed = 0;
    const auto& icons = client_->media().appIcons;
    const std::weak_ptr<WidgetViewController> weak = sharedAs<WidgetViewController>();
    for (const auto& [key, data] : icons) {
        if (placed > last) break;
        // An entry without data takes no place, as placed counts only buttons added. One whose
        // data does not decode still gets its button, just without a picture.
        if (data.empty()) continue;
        const auto image = WidgetMediaState::iconPicture(data);
        auto b = std::make_shared<pf::Button>(
            pf::Rect{static_cast<double>(static_cast<int>((side + kRowGap) * placed + kRowGap)), kRowGap, side, side});
        b->setContentHorizontalAlignment(pf::ControlContentHorizontalAlignment::Center);
        b->setContentVerticalAlignment(pf::ControlContentVerticalAlignment::Center);
        b->setBackgroundColor(pf::Color::clear());
        if (image) b->setBackgroundImage(image->scaledTo({side, side}));
        // The key rides on the button, as a title nobody sees.
        b->setTitle(key, pf::ControlStateDisabled);
        b->setAccessibilityLabel(key);
        b->setTag(kAppButtonTag);
        b->addAction(
            [weak](pf::Control& sender) {
                // The row can outlive the controller, so the tap goes nowhere once the weak
                // pointer is empty.
                const auto self = weak.lock();
                if (auto* tapped = dynamic_cast<pf::Button*>(&sender); self && tapped) self->didTapAppButton(*tapped);
            },
            pf::ControlEventTouchUpInside);
        appRowView_->addSubview(b);
        ++placed;
    }
}

// Reads the key from the disabled-state title, where showMediaAppList() put it; both have to use
// the same state.
void WidgetViewController::didTapAppButton(pf::Button& button) {
    client_->didTapAppButton(button.titleForState(pf::ControlStateDisabled));
}

// Lists the keys in the order the buttons were added, which follows the icon map, leaving out
// entries that had no data or no room.
std::vector<std::string> WidgetViewController::appButtonKeys() const {
    std::vector<std::string> keys;
    for (const auto& v : appRowView_->subviews()) {
        if (const auto b = std::dynamic_pointer_cast<pf::Button>(v); b && b->tag() == kAppButtonTag) {
            keys.push_back(b->titleForState(pf::ControlStateDisabled));
        }
    }
    return keys;
}

} // namespace trevlin::widget
