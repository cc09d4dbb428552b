#pragma once
// The host's commands for the screens the hub reaches through its settings and the news
// check: "screen tablet|news URL" puts that screen up (the settings' tabs are reached as a
// user does, through the status bar's Settings), "slide LABEL VALUE" drags a slider to a
// value, "link URL" taps a link on the web page in front, "compose send|save|cancel"
// answers the mail or post composer on screen, "password TEXT" answers the password prompt
// (the text in its hidden field, then OK). Probes "compose" (what the composer on screen holds) and "opened" (the last
// address the app asked the system to open). Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "apps/host/ScreenReporter.h"
#include "apps/host/ScriptRunner.h"

namespace pf {
class InputDriver;
class ViewController;
}

namespace trevlin {
class MainViewController;
class TabletInfoViewController;
}

namespace trevlin::host {

class ScreenCommands final {
public:
    using Outcome = ScriptRunner::CommandResult;

    ScreenCommands(std::weak_ptr<MainViewController> hub, pf::InputDriver& driver);
    ~ScreenCommands();

    // The prompt's confirming button.
    static constexpr const char* kPromptConfirm = "OK";

    // Adds "screen", "slide", "link", "compose" and "password" to `runner`, which must not outlive this.
    void install(ScriptRunner& runner);
    static std::vector<ScreenReporter::Probe> probes();

private:
    Outcome screen(const std::string& what);
    Outcome slide(const std::string& rest);
    Outcome link(const std::string& url);
    Outcome compose(const std::string& choice);
    Outcome password(const std::string& text);

    std::weak_ptr<MainViewController> hub_;
    pf::InputDriver& driver_;
    std::shared_ptr<TabletInfoViewController> tablet_;
    std::shared_ptr<void> tabletCloser_;
};

} // namespace trevlin::host
