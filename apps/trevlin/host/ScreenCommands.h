#pragma once
// The host's commands for the screens the hub reaches through its settings and the news
// check: "screen tablet|news URL" puts that screen up (the settings' tabs are reached as a
// user does, through the status bar's Settings), "slide LABEL VALUE" drags a slider to a
// value, "link URL" taps a link on the web page in front, "compose send|save|cancel"
// answers the mail or post composer on screen. Probes "compose" (what the composer on screen holds) and "opened" (the last
// address the app asked the system to open). Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/ScreenReporter.h"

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
    struct Outcome {
        bool ok = true;
        std::string output;
    };

    ScreenCommands(std::weak_ptr<MainViewController> hub, pf::InputDriver& driver);
    ~ScreenCommands();

    // Nothing when `word` is not one of these commands.
    std::optional<Outcome> execute(const std::string& word, const std::string& rest);
    static std::vector<ScreenReporter::Probe> probes();

private:
    Outcome open(const std::string& what);
    Outcome slide(const std::string& rest);
    Outcome link(const std::string& url);
    Outcome compose(const std::string& choice);

    std::weak_ptr<MainViewController> hub_;
    pf::InputDriver& driver_;
    std::shared_ptr<TabletInfoViewController> tablet_;
    std::shared_ptr<void> tabletCloser_;
};

} // namespace trevlin::host
