/*
 * Passes on the URLs the widget opens and runs at most one app process for them. openURL calls
 * startApp for the app's own URL; startApp spawns the program with a pipe as its standard input
 * and keeps the write end. Closing that end is the signal to finish, and finishApp then collects
 * the exit status. A failed start or a bad end sets appFailed_, which stays set and is what
 * finishApp returns.
 */
#include "apps/corvane-widget/host/HostExtensionContext.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device/UrlOpener.h"
#include "widget/TodayViewController.h"

extern char** environ;

namespace trevlin::widget::host {

HostExtensionContext::HostExtensionContext(std::optional<std::string> appPath, std::optional<std::string> home,
                                           Report report)
    : appPath_(std::move(appPath)), home_(std::move(home)), report_(std::move(report)) {
    pf::UrlOpener::shared().registerScheme("corvane");
}

HostExtensionContext::~HostExtensionContext() { finishApp(); }

bool HostExtensionContext::finishApp() {
    // The pipe has to be closed before the wait: the app reads until end of input, so waiting
    // first could block for good. Both fields are reset, so the destructor can call this again
    // after an explicit call.
    if (appInput_ >= 0) ::close(appInput_);
    appInput_ = -1;
    if (app_ > 0) {
        int status = 0;
        pid_t ended = -1;
        while ((ended = ::waitpid(app_, &status, 0)) < 0 && errno == EINTR) {}
        if (ended == app_) appEnded(status);
        app_ = -1;
    }
    return appFailed_;
}

void HostExtensionContext::appEnded(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        report_("trevlin ended with status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        report_(std::string("trevlin ended by signal ") + std::to_string(WTERMSIG(status)));
    } else {
        return;
    }
    appFailed_ = true;
}

std::string HostExtensionContext::appProblem(const std::string& appPath) {
    struct stat info {};
    if (::stat(appPath.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (::access(appPath.c_str(), X_OK) != 0) return std::strerror(errno);
    return {};
}

void HostExtensionContext::openURL(const std::string& url) {
    pf::UrlOpener::shared().openURL(url);
    lastOpened_ = url;
    report_("opened " + url);
    if (url == TodayViewController::kAppURL) startApp();
}

void HostExtensionContext::startApp() {
    if (!appPath_) return;
    if (app_ > 0) {
        int status = 0;
        // Looks without blocking whether the earlier app has ended; this also reaps it, so its
        // failure is recorded before a new one starts.
        const pid_t ended = ::waitpid(app_, &status, WNOHANG);
        if (ended == 0) {
            report_("trevlin is running");
            return;
        }
        if (ended == app_) appEnded(status);
    }
    app_ = -1;
    int fds[2];
    // Close-on-exec keeps the write end out of the app, which would otherwise hold its own input
    // open and never see its end. The copy made by dup2 does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        appFailed_ = true;
        report_(std::string("cannot start trevlin: ") + std::strerror(errno));
        return;
    }
    std::vector<std::string> args{*appPath_};
    if (home_) {
        args.push_back("--home");
        args.push_back(*home_);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // The widget's own lines stay alone on standard output.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, appPath_->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        appFailed_ = true;
        // posix_spawn returns its error code instead of setting errno.
        report_("cannot start trevlin: " + std::string(std::strerror(rc)));
        return;
    }
    app_ = pid;
    if (appInput_ >= 0) ::close(appInput_);
    appInput_ = fds[1];
    report_("started trevlin");
}

} // namespace trevlin::widget::host
