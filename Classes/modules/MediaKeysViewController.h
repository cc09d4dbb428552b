#pragma once
// The media remote: play/pause, next and previous track (a double tap seeks instead),
// forward, rewind, volume, mute, menu, plus, minus, eject, output choice, a number pad and
// eight custom keys whose names the server sends. Each key calls the protocol handler
// (held weakly), which sends the record. A first tap on next or previous waits 0.4 s for a
// second. Created by the module holder, which owns it. Main thread only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;

class MediaKeysViewController final : public pf::ViewController, public pf::TextFieldDelegate {
    struct Key {};

public:
    enum class MediaKey {
        PlayPause, TrackNext, TrackPrev, Forward, Rewind, VolUp, VolDown, Mute,
        Plus, Minus, Menu, Eject, Output, Keypad, Custom1, Custom2, Custom3, Custom4,
        Custom5, Custom6, Custom7, Custom8,
    };
    static constexpr std::size_t kKeyCount = static_cast<std::size_t>(MediaKey::Custom8) + 1;
    static constexpr std::size_t kCustomKeyCount = 8;
    static constexpr pf::TimeInterval kDoubleTapInterval = 0.4;
    static constexpr double kHeight = 217;
    static constexpr const char* kEmptyString = "...";
    static constexpr const char* kPlayIcon = "MediaPlayIcon.png";
    static constexpr const char* kPauseIcon = "MediaPauseIcon.png";
    static constexpr const char* kHighlightImage = "KeyHighlight.png";

    static std::shared_ptr<MediaKeysViewController> create(std::weak_ptr<CorvaneProtocolHandler> handler);
    MediaKeysViewController(Key, std::weak_ptr<CorvaneProtocolHandler> handler);
    ~MediaKeysViewController() override;

    void setIsPlaying(bool playing);
    bool isPlaying() const { return isMediaPlaying_; }
    void resetCustomKeys();
    void setCustomKeyNames(const std::optional<std::vector<std::string>>& names);
    void setNumPadVisible(bool visible);
    bool isNumPadVisible() const { return numpadVisible_; }
    void updateView();

    const std::shared_ptr<pf::Button>& button(MediaKey key) const { return buttons_[static_cast<std::size_t>(key)]; }
    const std::shared_ptr<pf::ImageView>& highlightImage() const { return highlightImage_; }
    const std::shared_ptr<pf::TextField>& txtInput() const { return txtInput_; }

    void loadView() override;

    // --- pf::TextFieldDelegate (the hidden number-pad field)
    bool textFieldShouldChangeCharactersInRangeReplacementString(pf::TextField& field, pf::TextRange range,
                                                                 const std::string& text) override;

private:
    void click(MediaKey key);
    void buttonDown(const std::shared_ptr<pf::Button>& button);
    void endHighlight();
    void clickTrack(bool next);
    void trackStep(bool next);
    void layoutButtons();

    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::array<std::shared_ptr<pf::Button>, kKeyCount> buttons_;
    std::shared_ptr<pf::ImageView> highlightImage_;
    std::shared_ptr<pf::TextField> txtInput_;
    bool isMediaPlaying_ = false;
    bool numpadVisible_ = false;
    bool pendingNextClick_ = false;
    bool pendingPrevClick_ = false;
};

} // namespace trevlin
