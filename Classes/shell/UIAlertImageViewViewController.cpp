/*
 * Builds the image alert's card and passes its answer on. setImage() only stores the picture and
 * title; loadView() lays out the empty card, and viewDidLoad() fills it and places it for the
 * current orientation. Both buttons end in close(), which reports true or false to the delegate
 * and leaves the card's removal to it.
 */
#include "Classes/shell/UIAlertImageViewViewController.h"

#include <algorithm>

#include "Classes/shell/UIAlertImageView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace trevlin {
namespace {

std::shared_ptr<pf::Button> makeButton(const char* title, pf::Rect frame) {
    auto button = pf::Button::buttonWithType(pf::ButtonType::System);
    button->setFrame(frame);
    button->setTitle(title);
    // Named by its title, as the other buttons are, so the card can be answered by name.
    button->setAccessibilityLabel(title);
    return button;
}

// The screen's width as the interface is turned now.
double screenWidth() {
    // Taking the longer or shorter side gives the right width whether or not the bounds turn with
    // the interface: 320 by 480 yields 480 in landscape and 320 otherwise.
    const pf::Size size = pf::Screen::main().bounds().size;
    return pf::isLandscape(pf::Application::shared().statusBarOrientation()) ? std::max(size.width, size.height)
                                                                             : std::min(size.width, size.height);
}

} // namespace

ImageAlert::Factory UIAlertImageViewViewController::factory() {
    return [] { return std::make_shared<UIAlertImageViewViewController>(); };
}

// The views may not exist yet, so nothing is shown here; a call after viewDidLoad() would not
// change the card on screen.
void UIAlertImageViewViewController::setImage(pf::ImagePtr image, const std::string& title) {
    mainImageImage_ = std::move(image);
    titleText_ = title;
}

void UIAlertImageViewViewController::loadView() {
    auto card = std::make_shared<UIAlertImageView>(pf::Rect({0, 0}, kCardSize));
    card->setBackgroundColor(pf::Color::white(1));

    mainImage_ = std::make_shared<pf::ImageView>(pf::Rect(20, 20, 240, 150));
    mainImage_->setContentMode(pf::ContentMode::ScaleAspectFit);
    card->addSubview(mainImage_);

    // Frames are fixed to the 280 by 260 card: the picture ends at 170, the title spans 175 to 215
    // and the buttons 220 to 250, with margins of 20 at the sides. Changing kCardSize means
    // changing these too.
    titleLabel_ = std::make_shared<pf::Label>(pf::Rect(20, 175, 240, 40));
    titleLabel_->setNumberOfLines(2);
    titleLabel_->setTextAlignment(pf::TextAlignment::Center);
    card->addSubview(titleLabel_);

    const auto self = sharedAs<UIAlertImageViewViewController>();
    auto cancel = makeButton(kCancelTitle, pf::Rect(20, 220, 110, 30));
    cancel->addTarget(self, &UIAlertImageViewViewController::didTapCancel, pf::ControlEventTouchUpInside);
    card->addSubview(cancel);
    auto ok = makeButton(kOKTitle, pf::Rect(150, 220, 110, 30));
    ok->addTarget(self, &UIAlertImageViewViewController::didTapOK, pf::ControlEventTouchUpInside);
    card->addSubview(ok);

    setView(card);
}

void UIAlertImageViewViewController::viewDidLoad() {
    mainImage_->setImage(mainImageImage_);
    titleLabel_->setText(titleText_);
    const auto card = view();
    const pf::Size size = card->frame().size;
    // On a width of 320 the left edge is 160 - 140 = 20; on 480 it is 100. This is worked out
    // once, so a later turn doesn't move the card.
    card->setFrame(pf::Rect({screenWidth() / 2 - size.width / 2, kTop}, size));
    card->layer().cornerRadius = kCornerRadius;
}

void UIAlertImageViewViewController::didTapOK(pf::Button&) { close(true); }

void UIAlertImageViewViewController::didTapCancel(pf::Button&) { close(false); }

void UIAlertImageViewViewController::close(bool ok) {
    // The lock keeps the delegate alive during the call; if it has already gone, the tap does
    // nothing.
    if (const auto delegate = delegate_.lock()) delegate->didCloseAlertImageViewWithOK(ok);
}

} // namespace trevlin
