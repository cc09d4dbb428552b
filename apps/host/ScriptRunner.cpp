#include "apps/host/ScriptRunner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "apps/host/ScreenReporter.h"
#include "apps/host/WholeScript.h"
#include "platform/values/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/TextField.h"

namespace trevlin::host {

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Where a script that timed out can give its waits more time.
constexpr const char* kLongerWaitHint = " (try `await-limit SECONDS` for a longer wait)";

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// A UTF-8 character's length from its first byte; 1 for a byte that starts none.
std::size_t sequenceLength(unsigned char first) {
    if (first >= 0xC2 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF4) return 4;
    return 1;
}

// A script's bytes as a terminal shows them harmlessly: a control character (an escape
// sequence would move the cursor, retitle the window or clear the screen) and a byte that is
// no UTF-8 become \xNN; tabs and printable text stay as they are.
std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto first = static_cast<unsigned char>(text[at]);
        std::size_t length = sequenceLength(first);
        bool control = false;
        if (first < 0x80) {
            control = (first < 0x20 && first != '\t') || first == 0x7F;
        } else if (length == 1 || !pf::isValidUtf8(text.substr(at, length))) {
            length = 1;
            control = true;
        } else {
            // U+0080 to U+009F: the C1 controls, one of them an escape sequence's start.
            control = first == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        }
        if (!control) {
            out.append(text.substr(at, length));
        } else {
            for (std::size_t i = at; i < at + length; ++i) {
                out += pf::formatC("\\x%02x", static_cast<unsigned char>(text[i]));
            }
        }
        at += length;
    }
    return out;
}

} // namespace

ScriptRunner::ScriptRunner(pf::InputDriver& driver, ScreenReporter& reporter, std::function<void(int)> finished)
    : driver_(driver), reporter_(reporter), finished_(std::move(finished)) {}

ScriptRunner::~ScriptRunner() {
    if (sourceAdded_) pf::RunLoop::main().removeSource(source_);
}

void ScriptRunner::queue(std::string text) {
    // Some editors start a UTF-8 file with a byte order mark: unseen, it made the first
    // command an unknown word that reads as a known one ("wait: unknown command").
    if (linesQueued_ == 0 && text.starts_with(kByteOrderMark)) text.erase(0, std::string_view(kByteOrderMark).size());
    pending_.push_back({.number = ++linesQueued_, .text = std::move(text)});
}

void ScriptRunner::runText(const std::string& text, const std::string& name) {
    scriptName_ = name;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) queue(std::move(line));
    atEnd_ = true;
    drain();
}

void ScriptRunner::follow(int fd, const std::string& name) {
    scriptName_ = name;
    fd_ = fd;
    source_ = pf::RunLoop::main().addSource(fd, pf::RunLoop::FdEvent::Read, [this] { readAvailable(); });
    sourceAdded_ = true;
}

void ScriptRunner::readAvailable() {
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        pf::RunLoop::main().removeSource(source_);
        sourceAdded_ = false;
        if (!partial_.empty()) queue(std::exchange(partial_, {}));
        atEnd_ = true;
    } else {
        partial_.append(buffer, static_cast<std::size_t>(n));
        for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
            queue(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
        // Bytes with no line's end (cat /dev/zero |) would fill the memory: such input is no script.
        if (partial_.size() > kLongestScript) {
            pf::RunLoop::main().removeSource(source_);
            sourceAdded_ = false;
            partial_.clear();
            pending_.push_back({.number = ++linesQueued_, .text = {}, .tooLong = true});
            atEnd_ = true;
        }
    }
    drain();
}

std::string ScriptRunner::echoed(const std::string& line) const {
    const auto space = line.find_first_of(" \t");
    if (space == std::string::npos) return line;
    const std::string word = line.substr(0, space);
    if (!hiddenArguments_.contains(word) && !((word == "type" || word == "paste") && typesIntoSecureField())) return line;
    return word + " (hidden)";
}

bool ScriptRunner::typesIntoSecureField() {
    const auto field = std::dynamic_pointer_cast<pf::TextField>(pf::Application::shared().firstResponder());
    return field && field->isSecureTextEntry();
}

// Commands may run the main loop while they play (a drag takes its time), so new input can
// arrive inside one: it queues behind it instead of running in the middle.
void ScriptRunner::drain() {
    if (running_ || done_) return;
    running_ = true;
    while (!pending_.empty() && !done_) {
        const std::size_t number = pending_.front().number;
        const bool tooLong = pending_.front().tooLong;
        std::string asGiven = std::move(pending_.front().text);
        pending_.pop_front();
        if (tooLong) {
            reporter_.print(pf::formatC("  %s:%zu: a line longer than %zu MB: the rest of the input is not read",
                                        scriptName_.c_str(), number, kLongestScript >> 20));
            reporter_.report();
            failed_ = true;
            continue;
        }
        const std::string line = trimmed(asGiven);
        if (line.empty() || line[0] == '#') continue;
        // Text to type keeps its spaces, trailing ones too.
        asGiven.erase(0, asGiven.find_first_not_of(" \t"));
        if (asGiven.back() == '\r') asGiven.pop_back();
        reporter_.print("> " + shown(echoed(line)));
        const Outcome outcome = execute(asGiven);
        // A stop ends the command under way: that is no failure of the line.
        const bool failedHere = !outcome.ok && !done_;
        std::string location = failedHere ? pf::formatC("%s:%zu: ", scriptName_.c_str(), number) : std::string();
        if (failedHere && outcome.output.empty()) reporter_.print("  " + shown(location) + "failed");
        std::istringstream lines(outcome.output);
        for (std::string text; std::getline(lines, text);) {
            // A failure quotes the line's words back; a command's own output is as it printed it.
            const std::string said = "  " + std::exchange(location, {}) + text;
            reporter_.print(outcome.ok ? said : shown(said));
        }
        reporter_.report();
        if (!outcome.ok) {
            failed_ = true;
            if (!keepsGoing_) finish(1);
        }
        if (outcome.quit) finish(failed_ ? 1 : 0);
    }
    running_ = false;
    if (atEnd_ && pending_.empty()) finish(failed_ ? 1 : 0);
}

ScriptRunner::Outcome ScriptRunner::execute(const std::string& line) {
    const auto space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : trimmed(line.substr(space + 1));
    // A word after it may be meant for something the run does not do: it is no quiet quit.
    if (word == "quit") {
        if (!rest.empty()) return {.ok = false, .quit = false, .output = "quit: takes nothing, got: " + rest};
        return {.quit = true, .output = {}};
    }
    if (word == "await-limit") return setAwaitLimit(rest);
    if (word == "await") {
        // Words part at tabs as at spaces, as they do after the command's word.
        const auto split = rest.find_first_of(" \t");
        return await(rest.substr(0, split), split == std::string::npos ? std::string() : trimmed(rest.substr(split)));
    }
    if (const auto own = commands_.find(word); own != commands_.end()) {
        const CommandResult result = own->second(rest);
        return {.ok = result.ok, .quit = false, .output = result.output};
    }
    const auto result = driver_.execute(line);
    // A word neither the host nor the driver takes: a typo, or a command this host lacks.
    if (!result.ok && result.output == word + ": unknown command" && commands_.contains("help")) {
        return {.ok = false, .quit = false, .output = result.output + " (try `help`)"};
    }
    return {.ok = result.ok, .quit = false, .output = result.output};
}

ScriptRunner::Outcome ScriptRunner::setAwaitLimit(const std::string& seconds) {
    char* end = nullptr;
    const double limit = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || *end != '\0' || !(limit > 0) || !(limit <= kLongestAwaitLimit)) {
        return {.ok = false, .quit = false,
                .output = pf::formatC("await-limit: SECONDS above 0 and at most %.0f, got: ", kLongestAwaitLimit) +
                          seconds};
    }
    awaitLimit_ = limit;
    return {};
}

ScriptRunner::Outcome ScriptRunner::awaitView(const std::string& what, const std::string& label) {
    if (label.empty()) return {.ok = false, .quit = false, .output = "await: " + what + " wants the name of a view"};
    const bool entry = what == kAwaitEntry;
    const pf::TimeInterval deadline = pf::Clock::uptime() + awaitLimit_;
    for (;;) {
        // Rows and buttons take their places in the display pass.
        pf::Application::shared().updateDisplay();
        if (entry ? driver_.showsEntry(label) : driver_.centerOfLabel(label).has_value()) return {};
        const pf::TimeInterval left = deadline - pf::Clock::uptime();
        if (left <= 0) {
            return {.ok = false, .quit = false,
                    .output = pf::formatC("await: %s \"%s\" is on screen after %.0f s",
                                          entry ? "no pop-up entry labelled" : "nothing labelled", label.c_str(),
                                          awaitLimit_) +
                              kLongerWaitHint};
        }
        passWaiting(left);
        if (done_) return {.ok = false, .quit = false, .output = {}};
    }
}

ScriptRunner::Outcome ScriptRunner::await(const std::string& what, const std::string& value) {
    if (what.empty()) {
        return {.ok = false, .quit = false, .output = "await: WHAT [VALUE], what to wait for (help lists them)"};
    }
    if (what == kAwaitLabel || what == kAwaitEntry) return awaitView(what, value);
    if (!reporter_.read(what)) return {.ok = false, .quit = false, .output = "await: nothing on screen is called \"" + what + "\""};
    const pf::TimeInterval deadline = pf::Clock::uptime() + awaitLimit_;
    // Whatever changes the screen runs on the main loop: look again after each pass.
    while (*reporter_.read(what) != value) {
        const pf::TimeInterval left = deadline - pf::Clock::uptime();
        if (left <= 0) {
            return {.ok = false, .quit = false,
                    .output = pf::formatC("await: %s is still \"%s\" after %.0f s", what.c_str(),
                                          reporter_.read(what)->c_str(), awaitLimit_) +
                              kLongerWaitHint};
        }
        passWaiting(left);
        if (done_) return {.ok = false, .quit = false, .output = {}};
    }
    return {};
}

void ScriptRunner::passWaiting(pf::TimeInterval left) {
    // Past the nanosecond range the conversion is undefined.
    const std::chrono::duration<double> wait(std::min(left, kLongestAwaitLimit));
    pf::RunLoop::main().runOnce(std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
}

void ScriptRunner::stop() { end(); }

void ScriptRunner::finish(int status) {
    if (done_) return;
    end();
    finished_(status);
}

void ScriptRunner::end() {
    done_ = true;
    pending_.clear();
    if (sourceAdded_) {
        pf::RunLoop::main().removeSource(source_);
        sourceAdded_ = false;
    }
}

} // namespace trevlin::host
