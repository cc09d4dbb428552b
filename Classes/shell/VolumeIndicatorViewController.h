#pragma once
// The small panel over the trackpad that shows the computer's volume after it changed: a
// bar and a speaker icon, narrower while the volume is 0. Made and owned by the hardware
// volume controls while it is shown. Main thread only.

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class VolumeIndicatorViewController final : public pf::ViewController {
public:
    static constexpr double kWidth = 200;
    static constexpr double kHeight = 60;
    static constexpr double kMutedIconWidth = 42;
    static constexpr double kIconWidth = 80;
    static constexpr const char* kIconImage = "VolumeIndicatorIcon.png";

    // 0 to 1.
    void setProgress(float volume);

    const std::shared_ptr<pf::ProgressView>& volumeProgressBar() const { return volumeProgressBar_; }
    const std::shared_ptr<pf::ImageView>& volumeIcon() const { return volumeIcon_; }

    void loadView() override;

private:
    std::shared_ptr<pf::ProgressView> volumeProgressBar_;
    std::shared_ptr<pf::ImageView> volumeIcon_;
};

} // namespace trevlin
