/*
 * Gives scripts five commands that act on what is on screen, plus two probes that report the open
 * composer and the last opened URL. install() hands the runner one callback per command, and each
 * callback passes the rest of its line to a method here that returns an Outcome: success, or an
 * error text starting with the command's name. The methods look up their target afresh for each
 * command, through the hub, the input driver or the platform's shared objects. The state kept
 * between commands is the tablet page and its closer.
 */
#include "apps/trevlin/host/ScreenCommands.h"

#include <cmath>
#include <cstdlib>

#include "Classes/shell/MainViewController.h"
#include "Classes/shell/TabletInfoViewController.h"
#include "platform/device/UrlOpener.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ComposeViewController.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace trevlin::host {

// Holds one tab over the hub as the settings screen will: Done saves it, closes it and has
// the hub apply the settings.
namespace {

// Closes the tablet page when it asks, as its owner on the device does.
class TabletCloser final : public TabletInfoDelegate {
public:
    // Refers to the owner's pointer rather than copying it, so closing the page also empties that
    // pointer and a later "screen tablet" can open a new one. The pointer must outlive this
    // object.
    explicit TabletCloser(std::shared_ptr<TabletInfoViewController>& page) : page_(page) {}
    void infoDidClose() override {
        // The exchange empties the pointer first, while the temporary it returns keeps the page
        // alive until its view is removed. A second close finds null and does nothing.
        if (page_) std::exchange(page_, nullptr)->view()->removeFromSuperview();
    }

private:
    std::shared_ptr<TabletInfoViewController>& page_;
};

// Looks for mail before a post, in the same order as compose(), so the probe names the composer
// that command would answer. Empty when neither is up.
std::string frontComposer() {
    if (auto mail = pf::MailComposeViewController::current()) return "mail " + mail->summary();
    if (auto post = pf::ComposeViewController::current()) return "post " + post->summary();
    return {};
}

} // namespace

// The hub is held weakly and locked per command; the driver is a plain reference and must outlive
// this object.
ScreenCommands::ScreenCommands(std::weak_ptr<MainViewController> hub, pf::InputDriver& driver)
    : hub_(std::move(hub)), driver_(driver) {}

ScreenCommands::~ScreenCommands() = default;

std::vector<ScreenReporter::Probe> ScreenCommands::probes() {
    return {
        {"compose", [] { return frontComposer(); }},
        {"opened",
         [] {
             const auto urls = pf::UrlOpener::shared().openedURLs();
             return urls.empty() ? std::string() : urls.back();
         }},
    };
}

// The callbacks capture this, so this object must still exist whenever the runner calls one.
void ScreenCommands::install(ScriptRunner& runner) {
    runner.addCommand("screen", [this](const std::string& rest) { return screen(rest); });
    runner.addCommand("slide", [this](const std::string& rest) { return slide(rest); });
    runner.addCommand("link", [this](const std::string& rest) { return link(rest); });
    runner.addCommand("compose", [this](const std::string& rest) { return compose(rest); });
    runner.addCommand("password", [this](const std::string& rest) { return password(rest); },
                      ScriptRunner::Echo::HideArgument);
}

ScreenCommands::Outcome ScreenCommands::screen(const std::string& what) {
    const auto hub = hub_.lock();
    if (!hub) return {false, "screen: the app is gone"};
    if (what.rfind("news ", 0) == 0) {
        hub->showNewsWindow(what.substr(5));
        return {};
    }
    if (what == "tablet") {
        const auto window = pf::Application::shared().keyWindow();
        if (!window || tablet_) return {false, "screen: the tablet page is already up"};
        tablet_ = TabletInfoViewController::create();
        // Also stored in tabletCloser_, so the closer stays alive after this function returns.
        auto closer = std::make_shared<TabletCloser>(tablet_);
        tablet_->setDelegate(closer);
        tabletCloser_ = closer;
        tablet_->setProtocolHandler(hub->protocolHandler());
        tablet_->view()->setFrame(pf::Screen::main().bounds());
        window->addSubview(tablet_->view());
        return {};
    }
    return {false, "screen: tablet or news URL, got: " + what};
}

ScreenCommands::Outcome ScreenCommands::slide(const std::string& rest) {
    // Splits at the last space, so a label may contain spaces: "Pen size 0.5" gives "Pen size" and
    // 0.5.
    const auto space = rest.rfind(' ');
    if (space == std::string::npos) return {false, "slide: LABEL VALUE"};
    const std::string label = rest.substr(0, space);
    char* end = nullptr;
    const double value = std::strtod(rest.c_str() + space + 1, &end);
    // Rejects an empty value, trailing characters as in "5x", and the "inf" and "nan" that strtod
    // accepts.
    if (end == rest.c_str() + space + 1 || *end || !std::isfinite(value)) {
        return {false, "slide: not a number: " + rest.substr(space + 1)};
    }
    const auto slider = std::dynamic_pointer_cast<pf::Slider>(driver_.findByAccessibilityLabel(label));
    const auto at = driver_.centerOfLabel(label);
    if (!slider || !at) return {false, "slide: no slider \"" + label + "\" on screen"};
    // From the thumb's centre to where that value puts it, as a finger would.
    const pf::Rect thumb = slider->thumbRect();
    const pf::Rect bounds = slider->bounds();
    // The thumb's centre travels the width less one thumb. With width 200, thumb 20 and range 0 to
    // 1, the value 0.25 puts it at 10 + 0.25 * 180 = 55 from the left edge.
    const double span = bounds.width() - thumb.width();
    const double fraction = (value - slider->minimumValue()) / (slider->maximumValue() - slider->minimumValue());
    const pf::Point origin{at->x - bounds.width() / 2, at->y - bounds.height() / 2};
    const pf::Point from{origin.x + thumb.midX(), at->y};
    const pf::Point to{origin.x + thumb.width() / 2 + fraction * span, at->y};
    driver_.drag(from, to, 0.3);
    // Reports the value read back from the slider after the drag, which may differ from the one
    // asked for.
    return {.ok = true, .output = "slider " + label + " at " + std::to_string(slider->value())};
}

ScreenCommands::Outcome ScreenCommands::link(const std::string& url) {
    const auto page = std::dynamic_pointer_cast<pf::WebView>(driver_.findByClass("WebView"));
    if (!page) return {false, "link: no web page on screen"};
    page->clickLink(url);
    return {};
}

ScreenCommands::Outcome ScreenCommands::password(const std::string& text) {
    // A line whose TEXT was left out would answer the prompt with an empty password.
    if (text.empty()) return {false, "password: TEXT, the password to answer the prompt with, got nothing"};
    const auto alerts = pf::Application::shared().visibleAlerts();
    if (alerts.empty() || alerts.back()->alertViewStyle() != pf::AlertViewStyle::SecureTextInput) {
        return {false, "password: no password prompt is on screen"};
    }
    // The text must be in the field before the prompt is answered.
    alerts.back()->textFieldAtIndex(0)->setText(text);
    if (!driver_.answerAlert(kPromptConfirm)) return {false, "password: the prompt has no OK button"};
    return {};
}

// Only mail accepts "save"; an unknown choice leaves the composer unfinished.
ScreenCommands::Outcome ScreenCommands::compose(const std::string& choice) {
    if (auto mail = pf::MailComposeViewController::current()) {
        if (choice == "send") mail->finish(pf::MailComposeResult::Sent);
        else if (choice == "save") mail->finish(pf::MailComposeResult::Saved);
        else if (choice == "cancel") mail->finish(pf::MailComposeResult::Cancelled);
        else return {false, "compose: send, save or cancel"};
        return {};
    }
    if (auto post = pf::ComposeViewController::current()) {
        if (choice == "send") post->finish(pf::ComposeResult::Done);
        else if (choice == "cancel") post->finish(pf::ComposeResult::Cancelled);
        else return {false, "compose: send or cancel"};
        return {};
    }
    return {false, "compose: no composer on screen"};
}

} // namespace trevlin::host
