#pragma once
// The volume pop-up the media toolbar button opens when held: volume up, down and mute for
// the computer. It closes itself through its delegate (the module holder's
// hideMediaExtraMenu) 5 s after it opens, or 1.5 s after its last key. The holder owns it
// while it is open; holder and handler are held weakly. Main thread only.

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class CorvaneProtocolHandler;

class VolumeControlPopupDelegate {
public:
    virtual ~VolumeControlPopupDelegate() = default;
    virtual void hideMediaExtraMenu() = 0;
};

class VolumeControlPopupViewController final : public pf::ViewController {
    struct Key {};

public:
    enum class PopupKey { VolUp, VolDown, Mute };
    static constexpr const char* kImage = "VolumePopup.png";
    // Not the media remote's own labels: both may be on screen at once.
    static constexpr const char* kVolUpLabel = "Volume Up";
    static constexpr const char* kVolDownLabel = "Volume Down";
    static constexpr const char* kMuteLabel = "Volume Mute";
    static constexpr pf::TimeInterval kOpenTime = 5.0;
    static constexpr pf::TimeInterval kAfterKeyTime = 1.5;
    static constexpr double kWidth = 160;
    static constexpr double kHeight = 50;

    static std::shared_ptr<VolumeControlPopupViewController> create();
    explicit VolumeControlPopupViewController(Key);
    ~VolumeControlPopupViewController() override;

    void setDelegate(std::weak_ptr<VolumeControlPopupDelegate> delegate) { delegate_ = std::move(delegate); }
    void setProtocolDelegate(std::weak_ptr<CorvaneProtocolHandler> handler) { handler_ = std::move(handler); }
    // The view's origin becomes (x, y); its size stays.
    void setLocationAbove(double x, double y);
    // Closes the pop-up `seconds` from now, replacing a close already due.
    void startHide(pf::TimeInterval seconds);

    const std::shared_ptr<pf::Button>& button(PopupKey key) const { return buttons_[static_cast<std::size_t>(key)]; }

    void loadView() override;
    void viewDidLoad() override;

private:
    void click(PopupKey key);

    std::weak_ptr<VolumeControlPopupDelegate> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::shared_ptr<pf::Button> buttons_[3];
};

} // namespace trevlin
