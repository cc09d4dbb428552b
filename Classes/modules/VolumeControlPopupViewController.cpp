/*
 * Lays three equal buttons over one picture and turns each tap into a volume command for the
 * protocol handler. A single named call on the main run loop does the closing: viewDidLoad
 * schedules it, each tap replaces it, and the destructor cancels it.
 */
#include "Classes/modules/VolumeControlPopupViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

// Names the pending close so that startHide can cancel exactly that call.
constexpr const char* kCallHide = "hideMediaExtraMenu";

} // namespace

std::shared_ptr<VolumeControlPopupViewController> VolumeControlPopupViewController::create() {
    return std::make_shared<VolumeControlPopupViewController>(Key{});
}

VolumeControlPopupViewController::VolumeControlPopupViewController(Key) {}

// The scheduled close captures a bare this, so it must not outlive the controller.
VolumeControlPopupViewController::~VolumeControlPopupViewController() { pf::RunLoop::main().cancelPerforms(this); }

void VolumeControlPopupViewController::loadView() {
    // Sized to its picture when there is one.
    auto image = pf::Image::named(kImage, pf::Screen::main().scale());
    const pf::Size size = image ? image->size() : pf::Size{kWidth, kHeight};
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, size.width, size.height});
    auto mainImage = std::make_shared<pf::ImageView>(image);
    mainImage->setFrame({0, 0, size.width, size.height});
    root->addSubview(mainImage);
    const char* labels[] = {kVolUpLabel, kVolDownLabel, kMuteLabel};
    const double keyWidth = size.width / 3;
    // The controller owns the buttons through buttons_, so a strong pointer in their actions would
    // form a cycle and keep it alive.
    const std::weak_ptr<VolumeControlPopupViewController> weak = sharedAs<VolumeControlPopupViewController>();
    // The index doubles as the PopupKey value, so the labels must stay in the order of the enum.
    for (std::size_t i = 0; i < 3; ++i) {
        auto button = std::make_shared<pf::Button>(pf::Rect{static_cast<double>(i) * keyWidth, 0, keyWidth, size.height});
        button->setAccessibilityLabel(labels[i]);
        button->setTitle(labels[i]);
        button->addAction(
            [weak, key = static_cast<PopupKey>(i)] {
                if (const auto self = weak.lock()) self->click(key);
            },
            pf::ControlEventTouchUpInside, this);
        root->addSubview(button);
        buttons_[i] = std::move(button);
    }
    setView(root);
}

void VolumeControlPopupViewController::viewDidLoad() { startHide(kOpenTime); }

void VolumeControlPopupViewController::setLocationAbove(double x, double y) {
    auto frame = view()->frame();
    frame.origin = {x, y};
    view()->setFrame(frame);
}

void VolumeControlPopupViewController::startHide(pf::TimeInterval seconds) {
    // Only the newest deadline counts: a key tapped 4 s after opening moves the close from 5 s to
    // 5.5 s.
    pf::RunLoop::main().cancelPerforms(this, kCallHide);
    const std::weak_ptr<VolumeControlPopupViewController> weak = sharedAs<VolumeControlPopupViewController>();
    pf::RunLoop::main().performAfter(seconds, weak, kCallHide, [this] {
        if (const auto delegate = delegate_.lock()) delegate->hideMediaExtraMenu();
    });
}

void VolumeControlPopupViewController::click(PopupKey key) {
    if (const auto handler = handler_.lock()) {
        switch (key) {
        case PopupKey::VolUp: handler->sendVolUp(); break;
        case PopupKey::VolDown: handler->sendVolDown(); break;
        case PopupKey::Mute: handler->sendVolMute(); break;
        }
    }
    // Runs even without a handler, and can also shorten the wait: a key tapped after 1 s closes
    // the pop-up at 2.5 s.
    startHide(kAfterKeyTime);
}

} // namespace trevlin
