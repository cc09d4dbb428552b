#pragma once
// Plays a script of user commands against the running app: the input driver's commands
// (touches, typing, alerts, dump) plus the host's own "await" and "quit". Lines come from a
// file or a stream read whole, or from a pipe or terminal as they are typed (read on the main
// run loop, so the app keeps running between lines). Each command's output goes to the
// reporter; the first failing command ends the run, unless the runner keeps going (a person
// at the keyboard: a typo prints its error and the session goes on). A failure's first line
// names the script and the line it came from ("NAME:LINE: ..."), so a long script's failing
// line can be found. Each line is echoed ("> LINE") before it runs; in the echo and the
// failures, control characters and bytes that are no UTF-8 show as \xNN.
//
// When the run ends (end of input, "quit" or a failure) the finished callback gets the exit
// status: 0 when every command ran, 1 otherwise. stop() ends it without one. Main thread only.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {
class InputDriver;
}

namespace trevlin::host {

class ScreenReporter;

class ScriptRunner final {
public:
    // How long an await waits unless the script's "await-limit SECONDS" changed it.
    static constexpr pf::TimeInterval kAwaitLimit = 15;
    // The longest "await-limit" taken: a day is past any screen a script waits for.
    static constexpr pf::TimeInterval kLongestAwaitLimit = 24 * 60 * 60;
    static constexpr const char* kAwaitLabel = "label";
    static constexpr const char* kAwaitEntry = "entry";

    ScriptRunner(pf::InputDriver& driver, ScreenReporter& reporter, std::function<void(int status)> finished);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // A command of the host's own: `word` followed by the rest of the line, which the
    // command gets trimmed. Its result counts like an input-driver command's.
    struct CommandResult {
        bool ok = true;
        std::string output;
    };
    using Command = std::function<CommandResult(const std::string& rest)>;
    // A secret argument (a password) is echoed as "(hidden)", as its field shows it. So is the
    // text of "type" and "paste" while the field they go to hides what it holds.
    enum class Echo { Whole, HideArgument };
    void addCommand(const std::string& word, Command command, Echo echo = Echo::Whole) {
        commands_[word] = std::move(command);
        if (echo == Echo::HideArgument) hiddenArguments_.insert(word);
    }

    // A failing command is reported and the next one runs; the run still ends with status 1.
    void keepGoingAfterFailures() { keepsGoing_ = true; }

    // Runs every line of `text`, then finishes. `name` is where the lines came from (a file's
    // path, "stdin"), for the failures' locations.
    void runText(const std::string& text, const std::string& name);
    // Runs lines as they arrive on `fd` (a pipe or terminal); finishes at its end.
    void follow(int fd, const std::string& name);
    // The host is going (a stop signal): the command under way ends as soon as it can, no
    // further line runs, input is no longer read and the finished callback is not called.
    void stop();

private:
    struct Line {
        std::size_t number = 0;
        std::string text;
        // Longer than any script: what came was dropped, and reading ended.
        bool tooLong = false;
    };
    struct Outcome {
        bool ok = true;
        bool quit = false;
        std::string output;
    };
    void queue(std::string text);
    void readAvailable();
    void drain();
    Outcome execute(const std::string& line);
    Outcome await(const std::string& what, const std::string& value);
    // "await label NAME": until a view labelled NAME can be tapped (a server's row appears);
    // "await entry NAME": until a pop-up shows the entry NAME (a held icon's menu opens).
    Outcome awaitView(const std::string& what, const std::string& label);
    Outcome setAwaitLimit(const std::string& seconds);
    // One pass of the main loop that waits at most `left` seconds for something to do.
    static void passWaiting(pf::TimeInterval left);
    // The line as echoed, a hidden argument replaced.
    std::string echoed(const std::string& line) const;
    // Whether typed text now goes into a field that hides it (a password's).
    static bool typesIntoSecureField();
    void finish(int status);
    void end();

    pf::InputDriver& driver_;
    ScreenReporter& reporter_;
    std::function<void(int)> finished_;
    std::map<std::string, Command> commands_;
    std::set<std::string> hiddenArguments_;
    std::deque<Line> pending_;
    std::string partial_;
    std::string scriptName_;
    std::size_t linesQueued_ = 0;
    int fd_ = -1;
    pf::RunLoop::SourceId source_{};
    bool sourceAdded_ = false;
    bool atEnd_ = false;
    bool running_ = false;
    bool done_ = false;
    bool keepsGoing_ = false;
    bool failed_ = false;
    pf::TimeInterval awaitLimit_ = kAwaitLimit;
};

} // namespace trevlin::host
