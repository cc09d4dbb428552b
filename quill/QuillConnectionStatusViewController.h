#pragma once
// The small connection status button a host puts on its screen: the connected or the
// disconnected icon, pulsing while the SDK scans or pairs; a tap opens the settings (modally
// on a phone, as a popover elsewhere) on the screen that suits the status. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayerAnimation.h"
#include "quill/QuillViewController.h"

namespace quill {

inline constexpr const char* kQuillPulseAnimationKey = "animateOpacity";

class QuillConnectionStatusViewController final : public QuillViewController {
public:
    ~QuillConnectionStatusViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void prepareForSegue(QuillStoryboardSegue& segue) override;

    const std::shared_ptr<pf::ImageView>& connectionImageView() const { return connectionImageView_; }
    // The image view's layer animations.
    pf::AnimatedLayer& connectionImageAnimations() { return imageLayer_; }
    void connectionImageViewTapped();
    void updateViewWithConnectionStatus(std::uint32_t status);

private:
    void startPulsing();
    void stopPulsing();

    std::shared_ptr<pf::ImageView> connectionImageView_;
    pf::AnimatedLayer imageLayer_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
};

}  // namespace quill
