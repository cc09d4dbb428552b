/*
 * Keeps the last track and album received in plain fields and redraws the panel from them. Both
 * record entry points end in updateTrackInfo, which shows the parts only when artist and track
 * name are both known, so the two records may come in either order. While a track plays, a
 * run-loop call that renews itself moves the bar; a blanked panel cancels it. Art comes with the
 * album record or from a fetch, whose answer is matched to its album by a generation counter.
 * layoutView alone places the parts, in one of two arrangements chosen by height.
 */
#include "Classes/modules/MediaInfoViewController.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// updatePlayerTrackPosition schedules under this name and updateTrackInfo cancels by it, so both
// must use the same one.
constexpr const char* kCallUpdatePosition = "updatePlayerTrackPosition";
constexpr double kTimeLabelInset = 20;
constexpr double kProgressGap = 4;
constexpr double kProgressShrink = 48;
constexpr double kSongOverlap = 3;
constexpr double kLabelHeight = 21;
constexpr double kTimeLabelWidth = 60;

// Album art no larger than the screen, the most it is drawn at. It is decoded on the main
// thread: a picture past twice that is refused from its header, before its pixels are taken.
pf::ImagePtr artworkPicture(const pf::Data& bytes) {
    const auto& screen = pf::Screen::main();
    // On a screen 2000 pixels along its longest side, a picture of 3000 is decoded and then fitted
    // within 2000, while one of 5000 is turned down.
    const int drawn = screen.longestPixelSide();
    return pf::Image::fittedWithin(pf::Image::fromData(bytes, screen.scale(), 2 * drawn), drawn);
}

// The server's times may be negative or far beyond what an int holds.
int wholeSeconds(double seconds) {
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0.
    if (!(seconds > 0)) return 0;
    constexpr int kMost = std::numeric_limits<int>::max();
    // The bound is tested before the cast, because converting a double outside int's range is
    // undefined. 59.9 gives 59, and 1e12 gives the largest int.
    return seconds < kMost ? static_cast<int>(seconds) : kMost;
}

} // namespace

// Instances must be owned by a shared_ptr, since the fetch and the refresh take weak references
// through sharedAs. make_shared needs a public constructor; its Key parameter, a private type,
// points callers here.
std::shared_ptr<MediaInfoViewController> MediaInfoViewController::create(AlbumArtFetch fetchArt) {
    return std::make_shared<MediaInfoViewController>(Key{}, std::move(fetchArt));
}

MediaInfoViewController::MediaInfoViewController(Key, AlbumArtFetch fetchArt) : fetchArt_(std::move(fetchArt)) {}

// The scheduled refresh captures a bare this, so it must not outlive the object.
MediaInfoViewController::~MediaInfoViewController() { pf::RunLoop::main().cancelPerforms(this); }

std::string MediaInfoViewController::timeFormatted(int seconds) {
    // Clamped first, as / and % on a negative number would give negative parts.
    seconds = std::max(seconds, 0);
    const int hours = seconds / 3600;
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, printed as 1:02:05.
    const int minutes = seconds / 60 % 60;
    const int secs = seconds % 60;
    char text[32];
    if (hours > 0) std::snprintf(text, sizeof text, "%d:%02d:%02d", hours, minutes, secs);
    else std::snprintf(text, sizeof text, "%01d:%02d", minutes, secs);
    return text;
}

// Builds the parts without frames, which layoutView gives them later, and without contents, which
// updateTrackInfo fills in.
void MediaInfoViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, kWidth, kHeight});
    setView(root);
    auto label = [&root] {
        auto l = std::make_shared<pf::Label>();
        l->setTextColor(pf::Color::white(1));
        root->addSubview(l);
        return l;
    };
    artistNameLabel_ = label();
    songNameLabel_ = label();
    trackProgressLabel_ = label();
    trackDurationLabel_ = label();
    albumArtImageView_ = std::make_shared<pf::ImageView>();
    root->addSubview(albumArtImageView_);
    playerProgressView_ = std::make_shared<pf::ProgressView>();
    root->addSubview(playerProgressView_);
    // viewDidLoad: blank and hidden until a track arrives.
    for (const auto& l : {artistNameLabel_, songNameLabel_, trackProgressLabel_, trackDurationLabel_}) l->setText("");
    root->setHidden(true);
}

void MediaInfoViewController::viewDidAppear(bool) {
    view()->setBackgroundColor(pf::Color::clear());
    updateTrackInfo();
    layoutView();
}

void MediaInfoViewController::gotTrackName(const std::string& name, int number, float duration, float position,
                                           bool isPlaying) {
    trackName_ = name;
    trackNumber_ = number;
    trackDuration_ = duration;
    trackPosition_ = position;
    isPlaying_ = isPlaying;
    // Stamped before the redraw, which adds the uptime passed since this moment. With a stamp left
    // from 10 s ago the bar would start 10 s too far on.
    trackPositionCaptureTime_ = pf::Clock::uptime();
    updateTrackInfo();
}

void MediaInfoViewController::gotAlbumName(const std::string& album, const std::string& artist,
                                           const std::optional<pf::Data>& artwork) {
    // The next song of the same album keeps the picture and starts no new fetch; artwork sent with
    // a repeated album is not looked at.
    if (album == albumName_ && artist == artistName_) {
        updateTrackInfo();
        return;
    }
    albumName_ = album;
    artistName_ = artist;
    // Must come before getRemoteAlbumArt, which captures the number for its answer to be checked
    // against.
    ++albumGeneration_;
    albumArtImage_ = nullptr;
    // A lookup still waiting on behalf of the previous album is dropped; getRemoteAlbumArt asks
    // again if this album has no art either.
    artLookupWanted_ = false;
    if (artwork) albumArtImage_ = artworkPicture(*artwork);
    else getRemoteAlbumArt();
    updateTrackInfo();
}

void MediaInfoViewController::getRemoteAlbumArt() {
    if (!fetchArt_) return;
    // One lookup at a time: a computer naming album after album would otherwise open as many
    // requests together. The album current when it ends gets the next.
    if (artLookupUnderWay_) {
        artLookupWanted_ = true;
        return;
    }
    // Raised before the fetch starts: raised after it, an answer given within the call would leave
    // the flag up for good.
    artLookupUnderWay_ = true;
    const std::weak_ptr<MediaInfoViewController> weak = sharedAs<MediaInfoViewController>();
    const unsigned generation = albumGeneration_;
    fetchArt_(artistName_, trackName_, albumName_, pf::executorFor(pf::RunLoop::main()),
              [weak, generation](std::optional<pf::Data> bytes) {
                  const auto self = weak.lock();
                  if (!self) return;
                  // Lowered first, or the getRemoteAlbumArt call below would take its early
                  // return.
                  self->artLookupUnderWay_ = false;
                  // Albums A, B and C in a row, all without art: A is fetched, B and C only set
                  // artLookupWanted_. A's answer finds the counter two further on and is dropped,
                  // then one fetch starts for C and none for B. Had C brought its own art, the
                  // flag would be down and nothing more fetched.
                  if (self->albumGeneration_ != generation) {
                      if (std::exchange(self->artLookupWanted_, false)) self->getRemoteAlbumArt();
                      return;
                  }
                  self->albumArtImage_ = bytes ? artworkPicture(*bytes) : nullptr;
                  self->updateAlbumArt();
              });
}

// Empty names send updateTrackInfo into its blanking branch, which also stops the refresh. With
// the artist gone, the next album record that names one counts as new, even for the same album.
void MediaInfoViewController::cleanUp() {
    trackName_.clear();
    artistName_.clear();
    updateTrackInfo();
}

// Leaves the root view alone: its hidden flag is used by layoutView for lack of height and by the
// module holder to time the panel out.
void MediaInfoViewController::setPartsHidden(bool hidden) {
    for (const auto& v : std::initializer_list<std::shared_ptr<pf::View>>{
             artistNameLabel_, songNameLabel_, trackProgressLabel_, trackDurationLabel_, albumArtImageView_,
             playerProgressView_}) {
        v->setHidden(hidden);
    }
}

void MediaInfoViewController::updateTrackInfo() {
    // Makes sure loadView has run, as the labels are null until then.
    view();
    if (!artistName_.empty() && !trackName_.empty()) {
        artistNameLabel_->setText(artistName_);
        songNameLabel_->setText(trackName_);
        trackDurationLabel_->setText(timeFormatted(wholeSeconds(trackDuration_)));
        updateAlbumArt();
        updatePlayerTrackPosition();
        setPartsHidden(false);
        return;
    }
    artistNameLabel_->setText("");
    songNameLabel_->setText("");
    albumArtImageView_->setImage(nullptr);
    hasAlbumArt_ = false;
    // The refresh renews itself for as long as isPlaying_ holds, so blanking the panel has to
    // cancel it.
    pf::RunLoop::main().cancelPerforms(this, kCallUpdatePosition);
    setPartsHidden(true);
}

void MediaInfoViewController::updatePlayerTrackPosition() {
    // A record may come between two ticks. Without this cancel each one would add another
    // self-renewing chain to the one already running.
    pf::RunLoop::main().cancelPerforms(this, kCallUpdatePosition);
    updatePlayerProgress();
    if (!isPlaying_) return;
    const std::weak_ptr<MediaInfoViewController> weak = sharedAs<MediaInfoViewController>();
    pf::RunLoop::main().performAfter(kProgressInterval, weak, kCallUpdatePosition, [this] { updatePlayerTrackPosition(); });
}

void MediaInfoViewController::updatePlayerProgress() {
    // Guards the division below.
    if (trackDuration_ <= 0) {
        playerProgressView_->setProgress(0);
        return;
    }
    // A paused track stays where the server said it was.
    const double elapsed = isPlaying_ ? pf::Clock::uptime() - trackPositionCaptureTime_ : 0;
    // A position of 30 s received 12.5 s ago gives 42.5; on a track of 200 s the bar stands at
    // 0.2125 and the label reads 0:42.
    const double position = trackPosition_ + elapsed;
    if (position < trackDuration_) {
        playerProgressView_->setProgress(position / trackDuration_);
        trackProgressLabel_->setText(timeFormatted(wholeSeconds(position)));
    } else {
        // At the end both stay at the full duration until another record arrives, instead of
        // counting past it.
        playerProgressView_->setProgress(1);
        trackProgressLabel_->setText(timeFormatted(wholeSeconds(trackDuration_)));
    }
}

void MediaInfoViewController::updateAlbumArt() {
    // Tells real art from the placeholder, since the image view is given a picture in both cases.
    hasAlbumArt_ = albumArtImage_ != nullptr;
    albumArtImageView_->setImage(hasAlbumArt_ ? albumArtImage_
                                              : pf::Image::named(kMissingArtworkImage, pf::Screen::main().scale()));
}

void MediaInfoViewController::layoutView() {
    const auto root = view();
    const pf::Rect bounds = root->bounds();
    const double width = bounds.width();
    const double height = bounds.height();
    if (height < kMinimumHeight) {
        root->setHidden(true);
        return;
    }
    root->setHidden(false);
    double timeTop = 0;
    double timeLeft = 0;
    double timeRight = width;
    if (height >= kStackedHeight) {
        artistNameLabel_->setTextAlignment(pf::TextAlignment::Center);
        songNameLabel_->setTextAlignment(pf::TextAlignment::Center);
        artistNameLabel_->setFrame({0, 0, width, kLabelHeight});
        songNameLabel_->setFrame({0, kLabelHeight - kSongOverlap, width, kLabelHeight});
        const double songBottom = songNameLabel_->frame().maxY();
        // At 320 by 150 the song label runs from 18 to 39, so the art is 150 - 39 - 21 = 90 a
        // side, starts at x = 115, and the time row lies at 129.
        const double side = std::max(0.0, height - songBottom - kLabelHeight);
        albumArtImageView_->setFrame({(width - side) / 2, songBottom, side, side});
        timeTop = songBottom + side;
        timeLeft = albumArtImageView_->frame().minX();
        timeRight = albumArtImageView_->frame().maxX();
    } else {
        // At 320 by 80 the art is 80 a side, the names begin at x = 80 and the time row lies at
        // 39.
        const double side = std::min(height, kMaxSideBySideArt);
        albumArtImageView_->setFrame({0, 0, side, side});
        artistNameLabel_->setTextAlignment(pf::TextAlignment::Left);
        songNameLabel_->setTextAlignment(pf::TextAlignment::Left);
        artistNameLabel_->setFrame({side, 0, width - side, kLabelHeight});
        songNameLabel_->setFrame({side, kLabelHeight - kSongOverlap, width - side, kLabelHeight});
        timeTop = songNameLabel_->frame().maxY();
        timeLeft = side;
    }
    // The time labels reach 20 points into the art's edges; the bar sits between them.
    trackProgressLabel_->setFrame({timeLeft + kTimeLabelInset - kTimeLabelWidth, timeTop, kTimeLabelWidth, kLabelHeight});
    trackDurationLabel_->setFrame({timeRight - kTimeLabelInset, timeTop, kTimeLabelWidth, kLabelHeight});
    const double barLeft = trackProgressLabel_->frame().maxX() + kProgressGap;
    const double span = trackDurationLabel_->frame().minX() - barLeft;
    // In that 320 by 80 case the elapsed label ends at 100, the bar starts at 104 and the duration
    // label at 300: 196 between them, less 48, leaves a bar 148 wide. The clamp keeps a narrow
    // panel from giving it a negative width.
    playerProgressView_->setFrame({barLeft, timeTop + kLabelHeight / 2 - 1, std::max(0.0, span - kProgressShrink), 2});
}

} // namespace trevlin
