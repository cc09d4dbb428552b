/*
 * Collects the text, links and images of a post and mirrors them as one summary line in a label.
 * Each change calls refresh(), which does nothing until loadView() has made the label. Appearing
 * and disappearing maintain a weak global pointer to the composer on screen, and finish() reports
 * the outcome.
 */
#include "platform/ui/ComposeViewController.h"

#include <atomic>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace pf {

namespace {

std::atomic<bool> gTwitterAvailable{false};
std::atomic<bool> gFacebookAvailable{false};
std::weak_ptr<ComposeViewController> gCurrent;

// Returning a reference lets one lookup serve both reading and setting the flag.
std::atomic<bool>& availability(ComposeServiceType type) {
    return type == ComposeServiceType::Twitter ? gTwitterAvailable : gFacebookAvailable;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

} // namespace

bool ComposeViewController::isAvailableForServiceType(ComposeServiceType type) { return availability(type); }
void ComposeViewController::setAvailable(ComposeServiceType type, bool available) { availability(type) = available; }
std::shared_ptr<ComposeViewController> ComposeViewController::current() { return gCurrent.lock(); }

bool ComposeViewController::setInitialText(std::string text) {
    // Replaces the earlier text, whereas links and images are appended and duplicates kept.
    text_ = std::move(text);
    refresh();
    return true;
}

bool ComposeViewController::addURL(std::string url) {
    urls_.push_back(std::move(url));
    refresh();
    return true;
}

bool ComposeViewController::addImage(std::string imageName) {
    images_.push_back(std::move(imageName));
    refresh();
    return true;
}

void ComposeViewController::finish(ComposeResult result) {
    if (finished_) return;
    // Set before the handler runs, so a handler that calls finish() again has no effect. The
    // choice is used up even without a handler.
    finished_ = true;
    if (completion_) completion_(result);
}

std::string ComposeViewController::summary() const {
    return std::string("service=") + (type_ == ComposeServiceType::Twitter ? "twitter" : "facebook") +
           "; text=" + text_ + "; urls=" + joined(urls_) + "; images=" + joined(images_);
}

void ComposeViewController::loadView() {
    // The base call comes first because the lines below need view().
    ViewController::loadView();
    summaryLabel_ = std::make_shared<Label>(Rect(10, 60, view()->bounds().width() - 20, 200));
    summaryLabel_->setNumberOfLines(0);
    view()->addSubview(summaryLabel_);
    // Shows whatever was added before the view was loaded.
    refresh();
}

void ComposeViewController::viewWillAppear(bool) { gCurrent = sharedAs<ComposeViewController>(); }

void ComposeViewController::viewDidDisappear(bool) {
    // If another composer appeared before this one disappeared, the pointer is already the other's
    // and must stay.
    if (current().get() == this) gCurrent.reset();
}

void ComposeViewController::refresh() {
    if (summaryLabel_) summaryLabel_->setText(summary());
}

} // namespace pf
