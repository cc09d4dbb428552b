#pragma once
// The system's composer for posts to social services, standing in on a machine that posts
// nowhere: it holds and shows what the app put in (initial text, links, images) and posts
// nothing. The user's choice (post or cancel) comes from a test or script through finish(),
// which runs the completion handler; the app then dismisses the composer.
//
// Whether a service can be used is a fact of the machine, set with setAvailable() (no
// service until set). current() is the composer last put on screen while it stays there.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace pf {

class Label;

enum class ComposeServiceType { Twitter, Facebook };
enum class ComposeResult { Cancelled, Done };

class ComposeViewController final : public ViewController {
public:
    static bool isAvailableForServiceType(ComposeServiceType type);
    static void setAvailable(ComposeServiceType type, bool available);
    static std::shared_ptr<ComposeViewController> current();

    explicit ComposeViewController(ComposeServiceType type) : type_(type) {}

    ComposeServiceType serviceType() const { return type_; }
    // Each answers whether it was taken (always, here).
    bool setInitialText(std::string text);
    bool addURL(std::string url);
    bool addImage(std::string imageName);
    void setCompletionHandler(std::function<void(ComposeResult)> handler) { completion_ = std::move(handler); }

    const std::string& initialText() const { return text_; }
    const std::vector<std::string>& urls() const { return urls_; }
    const std::vector<std::string>& images() const { return images_; }

    // The user's choice. Once only: later calls do nothing.
    void finish(ComposeResult result);

    // One line: service=...; text=...; urls=...; images=...
    std::string summary() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void refresh();

    const ComposeServiceType type_;
    std::string text_;
    std::vector<std::string> urls_;
    std::vector<std::string> images_;
    std::function<void(ComposeResult)> completion_;
    bool finished_ = false;
    std::shared_ptr<Label> summaryLabel_;
};

} // namespace pf
