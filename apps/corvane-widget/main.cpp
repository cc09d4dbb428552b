// corvane-widget: the today widget on this machine's headless screen, as the notification
// centre would host it, played from a script or from standard input (see --help).
#include <unistd.h>

#include <iostream>
#include <utility>

#include "apps/corvane-widget/host/HostExtensionContext.h"
#include "apps/corvane-widget/host/LocalLinkWiFiProvider.h"
#include "apps/corvane-widget/host/WidgetHostOptions.h"
#include "apps/host/ScreenReporter.h"
#include "apps/host/ScriptRunner.h"
#include "apps/host/SettingsHome.h"
#include "apps/host/StandardOutput.h"
#include "apps/host/StopSignals.h"
#include "apps/host/WholeScript.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/Directories.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/values/Text.h"
#include "widget/TodayViewController.h"

namespace {

using trevlin::host::ScreenReporter;
using trevlin::host::ScriptRunner;
using trevlin::widget::TodayViewController;
using trevlin::widget::WidgetViewController;
using trevlin::widget::host::HostExtensionContext;
using trevlin::widget::host::WidgetHostOptions;

constexpr const char* kWidgetBundleIdentifier = "com.halvenworks.trevlin.widget";
// Lets the last key's delayed record (a program key after its mode switch) go out.
constexpr pf::TimeInterval kSettleTime = 1.1;

// The notification centre: one window the widget's width, the widget's controller in it.
class WidgetHostDelegate final : public pf::ApplicationDelegate {
public:
    WidgetHostDelegate(double width, HostExtensionContext& context) : width_(width), context_(context) {}

    bool applicationDidFinishLaunchingWithOptions(pf::Application&, const pf::Dictionary&) override {
        const auto screen = pf::Screen::main().bounds().size;
        window_ = std::make_shared<pf::Window>(pf::Rect{0, 0, width_, screen.height});
        today_ = std::make_shared<TodayViewController>(context_, trevlin::widget::WidgetCommandClient::defaultEnvironment());
        window_->setRootViewController(today_);
        window_->makeKeyAndVisible();
        return true;
    }
    void applicationWillTerminate(pf::Application&) override {
        if (today_ && shown_) today_->viewWillDisappear(false);
    }

    // The notification centre closes over the widget, or opens again with it: the widget
    // goes off screen and comes back through its appearance calls. False when it already
    // is where it was asked to go.
    bool setShown(bool shown) {
        if (!today_ || shown == shown_) return false;
        shown_ = shown;
        today_->beginAppearanceTransition(shown, false);
        window_->setHidden(!shown);
        today_->endAppearanceTransition(shown, false);
        return true;
    }
    bool isShown() const { return shown_; }

    std::shared_ptr<TodayViewController> today() const { return today_; }

private:
    const double width_;
    HostExtensionContext& context_;
    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<TodayViewController> today_;
    bool shown_ = true;
};

std::string visibleText(const std::shared_ptr<pf::View>& view, const std::shared_ptr<pf::Label>& label) {
    if (!view || view->isHidden() || label->isHidden()) return {};
    return label->text();
}

std::vector<ScreenReporter::Probe> probesFor(const std::shared_ptr<WidgetHostDelegate>& host,
                                             const HostExtensionContext& context) {
    const auto panel = [host]() -> std::shared_ptr<WidgetViewController> {
        const auto today = host->today();
        return today ? today->widgetViewController() : nullptr;
    };
    // Read as reported, so an await matches the line printed (a two-line label's break as " / ").
    const auto read = [panel](std::function<std::string(WidgetViewController&)> field) {
        return [panel, field] {
            const auto p = panel();
            return p ? ScreenReporter::oneLine(field(*p)) : std::string();
        };
    };
    return {
        {"widget", read([](WidgetViewController& p) { return std::string(p.isConnected() ? "connected" : "not connected"); })},
        {"status", read([](WidgetViewController& p) { return visibleText(p.statusView(), p.statusMessageLabel()); })},
        {"detail", read([](WidgetViewController& p) { return visibleText(p.statusView(), p.statusMessageDetailLabel()); })},
        {"error", read([](WidgetViewController& p) { return visibleText(p.passwordView(), p.passwordViewStatus()); })},
        {"computer", read([](WidgetViewController& p) {
             return p.remoteView()->isHidden() ? std::string() : p.computerNameLabel()->text();
         })},
        {"song", read([](WidgetViewController& p) { return visibleText(p.remoteView(), p.songInfoLabel()); })},
        {"player", read([](WidgetViewController& p) {
             if (p.remoteView()->isHidden()) return std::string();
             return std::string(p.showsPauseIcon() ? "playing" : "paused");
         })},
        {"progress", read([](WidgetViewController& p) {
             const auto duration = p.trackDurationLabel()->text();
             if (p.remoteView()->isHidden() || duration.empty()) return std::string();
             return p.trackProgressLabel()->text() + " / " + duration;
         })},
        {"apps", read([](WidgetViewController& p) {
             std::string keys;
             for (const auto& key : p.appButtonKeys()) keys += (keys.empty() ? "" : ",") + key;
             return keys;
         })},
        {"height", [host] {
             const auto today = host->today();
             return today ? pf::formatC("%.0f", today->preferredContentSize().height) : std::string();
         }},
        {"layout", read([](WidgetViewController& p) { return p.layout(); })},
        {"shown", [host] { return std::string(host->isShown() ? "yes" : "no"); }},
        {"opened", [&context] { return context.lastOpened(); }},
    };
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = WidgetHostOptions::parse(std::vector<std::string>(argv, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << "corvane-widget: " << parsed.error << "\nTry 'corvane-widget --help'.\n";
        return 2;
    }
    const WidgetHostOptions& options = parsed.options;
    if (options.help) return trevlin::host::writeStandardOutput("corvane-widget", WidgetHostOptions::usage());
    std::optional<std::string> script;
    try {
        script = trevlin::host::wholeScript(options.scriptPath);
    } catch (const std::exception& e) {
        std::cerr << "corvane-widget: " << e.what() << '\n';
        return 2;
    }
    if (options.appPath) {
        if (const std::string problem = HostExtensionContext::appProblem(*options.appPath); !problem.empty()) {
            std::cerr << "corvane-widget: --app " << *options.appPath << " cannot be run: " << problem << '\n';
            return 2;
        }
    }
    if (options.home) {
        if (const std::string problem = trevlin::host::settingsHomeProblem(*options.home); !problem.empty()) {
            std::cerr << "corvane-widget: --home " << *options.home << " cannot keep settings: " << problem << '\n';
            return 2;
        }
        pf::Directories::setHome(*options.home);
    }
    pf::UserDefaults::setBundleIdentifier(kWidgetBundleIdentifier);
    if (options.assumeWiFi) {
        pf::ReachabilityFlagsProvider::setShared(
            std::make_shared<trevlin::widget::host::LocalLinkWiFiProvider>(pf::ReachabilityFlagsProvider::shared()));
    }

    std::unique_ptr<ScreenReporter> reporter;
    HostExtensionContext context(options.appPath, pf::Directories::home(), [&reporter](const std::string& line) {
        if (reporter) reporter->print(line);
        else std::cout << line << std::endl;
    });
    auto host = std::make_shared<WidgetHostDelegate>(options.width, context);
    pf::InputDriver driver(pf::InputDriver::realTime());
    std::unique_ptr<ScriptRunner> runner;
    int status = 0;
    // A stop signal during the settle time, or the settle's end after one, must not end the
    // app a second time.
    bool terminated = false;
    const auto terminate = [&terminated] {
        if (!std::exchange(terminated, true)) pf::Application::shared().terminate();
    };
    pf::RunLoop::main().post([&] {
        if (terminated) return;
        reporter = std::make_unique<ScreenReporter>(std::cout, probesFor(host, context), [] {
            return std::vector<std::shared_ptr<pf::AlertView>>{};
        });
        reporter->print(pf::formatC("widget: %.0f points wide", options.width));
        reporter->start();
        runner = std::make_unique<ScriptRunner>(driver, *reporter, [&status, &terminated, &terminate](int result) {
            if (terminated) return;
            status = result;
            pf::DispatchQueue::main()->after(kSettleTime, terminate);
        });
        // A word after one of these is meant for something it does not do ("leave now",
        // "help press"): refused, not run as the bare command.
        const auto takesNothing = [](const char* word, const std::string& rest) {
            return ScriptRunner::CommandResult{.ok = false,
                                               .output = std::string(word) + ": takes nothing, got: " + rest};
        };
        for (const bool shown : {false, true}) {
            runner->addCommand(shown ? "show" : "leave", [host, shown, takesNothing](const std::string& rest) {
                if (!rest.empty()) return takesNothing(shown ? "show" : "leave", rest);
                if (host->setShown(shown)) return ScriptRunner::CommandResult{};
                return ScriptRunner::CommandResult{.ok = false,
                                                   .output = shown ? "show: the widget is on screen already"
                                                                   : "leave: the widget is off screen already"};
            });
        }
        runner->addCommand("help", [takesNothing](const std::string& rest) {
            if (!rest.empty()) return takesNothing("help", rest);
            return ScriptRunner::CommandResult{.ok = true, .output = WidgetHostOptions::commandHelp()};
        });
        // A person at the keyboard: a typo is reported and the session goes on.
        if (!options.scriptPath) runner->keepGoingAfterFailures();
        if (script) runner->runText(*script, options.scriptPath.value_or("stdin"));
        else runner->follow(STDIN_FILENO, "stdin");
    });
    trevlin::host::StopSignals stopSignals([&](int signal) {
        if (terminated) return;
        status = 128 + signal;
        // Whole-file scripts run inside one task of the main loop: the loop's stop alone
        // would wait for their last line.
        if (runner) runner->stop();
        terminate();
    });
    pf::Application::main(std::make_shared<pf::Application>(), host);
    runner.reset();
    // The app it was asked to open did not run: the run did not do what the script meant.
    if (context.finishApp() && status == 0) status = 1;
    reporter.reset();
    pf::Application::setShared(nullptr);
    return trevlin::host::finishStandardOutput("corvane-widget", status);
}
