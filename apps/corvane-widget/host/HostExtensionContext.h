#pragma once
// The notification centre's side of opening a URL for the widget host: every URL is
// recorded with the platform's URL opener and reported; "corvane://" also starts the app
// program, when the host was given one, with the same home. The app reads its commands from
// a pipe this object holds open, so it runs until finishApp() or this object's end (then it
// finishes its last second and ends; both wait for it). One app at a time. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "widget/ExtensionContext.h"

namespace trevlin::widget::host {

class HostExtensionContext final : public ExtensionContext {
public:
    using Report = std::function<void(const std::string& line)>;

    HostExtensionContext(std::optional<std::string> appPath, std::optional<std::string> home, Report report);
    ~HostExtensionContext() override;
    HostExtensionContext(const HostExtensionContext&) = delete;
    HostExtensionContext& operator=(const HostExtensionContext&) = delete;

    // Empty when `appPath` names a program this object can start, else why not (the system's
    // reason). Checked before the run: the app is started only when the widget opens it, late
    // in a script that by then has run as if all were well.
    static std::string appProblem(const std::string& appPath);

    void openURL(const std::string& url) override;
    const std::string& lastOpened() const { return lastOpened_; }

    // Ends the app's input and waits for it. True when an app this object was asked to start
    // could not be started or ended with a failure (reported as it is found).
    bool finishApp();

private:
    void startApp();
    // Reports how an app that failed ended and remembers the failure.
    void appEnded(int status);

    const std::optional<std::string> appPath_;
    const std::optional<std::string> home_;
    const Report report_;
    std::string lastOpened_;
    pid_t app_ = -1;
    int appInput_ = -1;
    bool appFailed_ = false;
};

} // namespace trevlin::widget::host
