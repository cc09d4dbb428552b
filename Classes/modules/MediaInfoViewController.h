#pragma once
// The now-playing panel: artist, song, album art and a progress view with elapsed time and
// duration. The module holder creates it, forwards the handler's track and album records and
// hands it to the hub, which shows it over the trackpad. While playing, the elapsed time
// advances on its own every 0.2 s from the position and the moment it was received.
// Art the server did not send is fetched through AlbumArtFetch, one fetch at a time; the answer
// comes back on the main run loop and is dropped when the panel is gone or the album changed
// meanwhile, and the album current then is fetched next.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/modules/AlbumArtFetch.h"
#include "Classes/roles/MediaInfoPanel.h"
#include "platform/dispatch/Clock.h"
#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class MediaInfoViewController final : public pf::ViewController, public MediaInfoPanel {
    struct Key {};

public:
    static constexpr double kWidth = 320;
    static constexpr double kHeight = 150;
    static constexpr double kMinimumHeight = 50;
    static constexpr double kStackedHeight = 150;
    static constexpr double kMaxSideBySideArt = 100;
    static constexpr pf::TimeInterval kProgressInterval = 0.2;
    static constexpr const char* kMissingArtworkImage = "MediaViewMissingArtwork.png";

    static std::shared_ptr<MediaInfoViewController> create(AlbumArtFetch fetchArt);
    MediaInfoViewController(Key, AlbumArtFetch fetchArt);
    ~MediaInfoViewController() override;

    // "m:ss" under an hour, "h:mm:ss" from one hour up; negative counts as 0.
    static std::string timeFormatted(int seconds);

    void gotTrackName(const std::string& name, int number, float duration, float position, bool isPlaying);
    void gotAlbumName(const std::string& album, const std::string& artist, const std::optional<pf::Data>& artwork);

    // --- MediaInfoPanel
    std::shared_ptr<pf::View> view() override { return pf::ViewController::view(); }
    void cleanUp() override;
    void layoutView() override;

    void loadView() override;
    void viewDidAppear(bool animated) override;

    bool isPlaying() const { return isPlaying_; }
    bool hasAlbumArt() const { return hasAlbumArt_; }
    const std::shared_ptr<pf::Label>& artistNameLabel() const { return artistNameLabel_; }
    const std::shared_ptr<pf::Label>& songNameLabel() const { return songNameLabel_; }
    const std::shared_ptr<pf::Label>& trackProgressLabel() const { return trackProgressLabel_; }
    const std::shared_ptr<pf::Label>& trackDurationLabel() const { return trackDurationLabel_; }
    const std::shared_ptr<pf::ImageView>& albumArtImageView() const { return albumArtImageView_; }
    const std::shared_ptr<pf::ProgressView>& playerProgressView() const { return playerProgressView_; }

private:
    void updateTrackInfo();
    void updatePlayerTrackPosition();
    void updatePlayerProgress();
    void updateAlbumArt();
    void getRemoteAlbumArt();
    void setPartsHidden(bool hidden);

    const AlbumArtFetch fetchArt_;
    pf::ImagePtr albumArtImage_;
    std::string albumName_;
    std::string artistName_;
    std::string trackName_;
    int trackNumber_ = 0;
    float trackDuration_ = 0;
    float trackPosition_ = 0;
    bool isPlaying_ = false;
    pf::TimeInterval trackPositionCaptureTime_ = 0;  // uptime when the position arrived
    bool hasAlbumArt_ = false;
    // Which album a pending fetch was for: a later album makes its answer stale.
    unsigned albumGeneration_ = 0;
    // A fetch is under way; an album without art came since and waits for its end.
    bool artLookupUnderWay_ = false;
    bool artLookupWanted_ = false;

    std::shared_ptr<pf::Label> artistNameLabel_;
    std::shared_ptr<pf::Label> songNameLabel_;
    std::shared_ptr<pf::Label> trackProgressLabel_;
    std::shared_ptr<pf::Label> trackDurationLabel_;
    std::shared_ptr<pf::ImageView> albumArtImageView_;
    std::shared_ptr<pf::ProgressView> playerProgressView_;
};

} // namespace trevlin
