/*
 * Lays out a fixed-size panel of icon and bar, and sets both from one volume value.
 */
#include "Classes/shell/VolumeIndicatorViewController.h"

#include "platform/image/Image.h"
#include "platform/ui/Screen.h"

namespace trevlin {

void VolumeIndicatorViewController::loadView() {
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, kWidth, kHeight});
    root->setBackgroundColor(pf::Color{0, 0, 0, 0.6});
    volumeIcon_ = std::make_shared<pf::ImageView>(pf::Image::named(kIconImage, pf::Screen::main().scale()));
    volumeIcon_->setFrame({0, 0, kIconWidth, kHeight});
    // With these constants the bar starts at x 80, y 60 / 2 - 5 = 25, and is 200 - 80 - 10 = 110
    // wide.
    volumeProgressBar_ = std::make_shared<pf::ProgressView>(pf::Rect{kIconWidth, kHeight / 2 - 5, kWidth - kIconWidth - 10, 10});
    root->addSubview(volumeIcon_);
    root->addSubview(volumeProgressBar_);
    setView(root);
}

void VolumeIndicatorViewController::setProgress(float volume) {
    // Asked for only to have loadView() run, as the bar and the icon are null before it.
    view();
    volumeProgressBar_->setProgress(volume);
    // The icon's two states (silent, sounding) are two widths of one picture.
    auto frame = volumeIcon_->frame();
    frame.size.width = volume == 0 ? kMutedIconWidth : kIconWidth;
    volumeIcon_->setFrame(frame);
}

} // namespace trevlin
