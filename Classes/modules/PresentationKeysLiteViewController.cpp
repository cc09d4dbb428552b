/*
 * Draws a small remote whose buttons send start, stop, next, back and mode-switch requests, and
 * changes its own display only when the handler reports back. A press leaves isPlaying_ alone:
 * notifyPresentationSlideChange sets it, and buttonStartStop reads it to choose between start and
 * stop. The slide title arrives in two stages, first with the slide change and again once the
 * slide list is in. The title label hangs on a window instead of this controller's view, so
 * deactivateView has to take it down separately.
 */
#include "Classes/modules/PresentationKeysLiteViewController.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

constexpr double kButtonSize = 60;
constexpr double kHeight = 217;

} // namespace

std::shared_ptr<PresentationKeysLiteViewController> PresentationKeysLiteViewController::create(
    std::weak_ptr<PresentationRemoteHost> host, std::weak_ptr<CorvaneProtocolHandler> handler) {
    auto remote = std::make_shared<PresentationKeysLiteViewController>(Key{}, std::move(host), std::move(handler));
    // Loads the view now, not in the constructor: makeButton takes a shared pointer to this
    // object, which needs a shared_ptr that already owns it. Later calls can then use buttonStart_
    // and slideTitleLabel_ without a null check.
    remote->view();
    return remote;
}

PresentationKeysLiteViewController::PresentationKeysLiteViewController(Key, std::weak_ptr<PresentationRemoteHost> host,
                                                                       std::weak_ptr<CorvaneProtocolHandler> handler)
    : host_(std::move(host)), handler_(std::move(handler)) {}

std::shared_ptr<pf::Button> PresentationKeysLiteViewController::makeButton(
    const char* label, void (PresentationKeysLiteViewController::*action)()) {
    auto button = std::make_shared<pf::Button>();
    button->setAccessibilityLabel(label);
    button->setTitle(label);
    button->addTarget(sharedAs<PresentationKeysLiteViewController>(), action, pf::ControlEventTouchUpInside);
    view()->addSubview(button);
    return button;
}

void PresentationKeysLiteViewController::loadView() {
    const double width = pf::Screen::main().bounds().width();
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, width, kHeight});
    root->setBackgroundColor(pf::Color::black());
    setView(root);
    // Centres the row: (217 - 60) / 2 = 78.5. On a 320 wide screen the three buttons start at x =
    // 40, 130 and 220, leaving 30 between neighbours.
    const double y = (kHeight - kButtonSize) / 2;
    makeButton("Previous Slide", &PresentationKeysLiteViewController::buttonPrevious)
        ->setFrame({width / 2 - 2 * kButtonSize, y, kButtonSize, kButtonSize});
    buttonStart_ = makeButton("Slide Show", &PresentationKeysLiteViewController::buttonStartStop);
    buttonStart_->setFrame({width / 2 - kButtonSize / 2, y, kButtonSize, kButtonSize});
    // Replaces only the visible title; the accessibility label stays "Slide Show" while the title
    // later turns into the counter.
    buttonStart_->setTitle(PresentationKeysViewController::kStartTitle);
    makeButton("Next Slide", &PresentationKeysLiteViewController::buttonNext)
        ->setFrame({width / 2 + kButtonSize, y, kButtonSize, kButtonSize});
    buttonStar_ = makeButton("Full Remote", &PresentationKeysLiteViewController::buttonPro);
    buttonStar_->setFrame({width - kButtonSize, 0, kButtonSize, kButtonSize});

    slideTitleLabel_ = std::make_shared<pf::Label>(pf::Rect{15, 80, width - 30, 50});
    slideTitleLabel_->setFont(pf::Font::boldSystemFont(18));
    slideTitleLabel_->setTextColor(pf::Color::white(1));
    slideTitleLabel_->setBackgroundColor(pf::Color::clear());
    slideTitleLabel_->setTextAlignment(pf::TextAlignment::Center);
    slideTitleLabel_->setNumberOfLines(2);
    slideTitleLabel_->setAdjustsFontSizeToFitWidth(true);
    slideTitleLabel_->setShadowColor(pf::Color::black().withAlpha(0.6));
    slideTitleLabel_->setShadowOffset({1.5, 1.5});
    slideTitleLabel_->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    const auto windows = pf::Application::shared().windows();
    // With no window the label stays unattached, yet its text can still be set and read.
    if (!windows.empty()) windows.back()->addSubview(slideTitleLabel_);
}

void PresentationKeysLiteViewController::notifyPresentationSlideChange(int index, int count,
                                                                       const std::optional<std::string>&) {
    // Stored before anything else, because gotPresentationSlideList looks the title up by this
    // index when the list arrives.
    currentSlideIndex_ = index;
    const auto handler = handler_.lock();
    // Index 0 with count 0 marks the end of the show: the start title returns and the next change
    // counts as a first one again.
    if (index == 0 && count == 0) {
        buttonStart_->setTitle(PresentationKeysViewController::kStartTitle);
        slideTitleLabel_->setText({});
        isPlaying_ = false;
        return;
    }
    // isPlaying_ is still false only on the first change of a show, so the list is requested once
    // per show. Setting the flag before this test would suppress the request.
    if (!isPlaying_ && handler) handler->sendPresentationGetSlideList();
    pf::logf(pf::LogLevel::Debug, "UPDATE %d", index);
    buttonStart_->setTitle(std::to_string(index) + "/" + std::to_string(count));
    slideTitleLabel_->setText(handler ? handler->getTitleForSlide(index) : std::string());
    isPlaying_ = true;
}

void PresentationKeysLiteViewController::gotPresentationSlideList() {
    if (const auto handler = handler_.lock()) slideTitleLabel_->setText(handler->getTitleForSlide(currentSlideIndex_));
}

void PresentationKeysLiteViewController::buttonStartStop() {
    // The lock keeps the handler alive for the whole call; once it is gone, a press does nothing.
    const auto handler = handler_.lock();
    if (!handler) return;
    if (isPlaying_) handler->sendPresentationStop();
    else handler->sendPresentationStart();
}

void PresentationKeysLiteViewController::buttonNext() {
    if (const auto handler = handler_.lock()) handler->sendPresentationNext();
}

void PresentationKeysLiteViewController::buttonPrevious() {
    if (const auto handler = handler_.lock()) handler->sendPresentationBack();
}

void PresentationKeysLiteViewController::buttonPro() {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // The choice is stored before the host is told, so whatever reads the setting during the
    // refresh finds the new value.
    defaults.setBool(true, PresentationKeysViewController::kProModeKey);
    defaults.synchronize();
    if (const auto host = host_.lock()) host->refreshPresentationMode();
}

void PresentationKeysLiteViewController::deactivateView() { slideTitleLabel_->removeFromSuperview(); }

} // namespace trevlin
