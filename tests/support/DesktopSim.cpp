/*
 * Runs the simulator program in a temporary directory and steers it over a control socket. The
 * constructor builds the command line, learns the TCP port from the ready line and then connects.
 * Sending, waiting and querying each become a text command that passes through one function, which
 * returns the reply lines; replies that describe items are split into fields. The log lives in the
 * temporary directory, so it can be read only while the object exists.
 */
#include "tests/support/DesktopSim.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifndef TREVLIN_DESKTOP_SIM
#error "TREVLIN_DESKTOP_SIM must name tools/desktop-sim/desktop-sim"
#endif

namespace pf::test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kEndTimeout{5000};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

DesktopSim::Item parseItem(const std::string& line) {
    // Expects at least one field: the first becomes the head of the item, the others its fields.
    auto parts = SimControl::fields(line);
    DesktopSim::Item item{parts.front(), {}};
    item.fields.assign(parts.begin() + 1, parts.end());
    return item;
}

} // namespace


DesktopSim::DesktopSim() : DesktopSim(Options{}) {}

DesktopSim::DesktopSim(const Options& options) {
    char dirTemplate[] = "/tmp/desktop-sim-XXXXXX";
    if (!::mkdtemp(dirTemplate)) fail("mkdtemp");
    dir_ = dirTemplate;
    const std::string controlPath = dir_ + "/control";

    // The port is passed as 0; the one really in use comes back in the ready line.
    std::vector<std::string> argv{TREVLIN_DESKTOP_SIM, "--port",    "0",
                                  "--log",             dir_ + "/log", "--control",
                                  controlPath,         "--os",     options.os,
                                  "--reply-form",      std::to_string(options.replyForm),
                                  "--name",            options.computerName};
    if (!options.registerDnssd) argv.push_back("--no-dnssd");
    if (options.password) argv.insert(argv.end(), {"--password", *options.password});
    if (options.refuse) argv.insert(argv.end(), {"--refuse", *options.refuse});
    if (options.scriptPath) argv.insert(argv.end(), {"--script", *options.scriptPath});
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());

    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Capture,
                                            ChildProcess::Output::Inherit);
    try {
        const auto ready = child_->waitForLine(ChildProcess::Stream::Out, "READY ", kPeerWait);
        // "READY tcp=40123" sets the port to 40123. A ready line in another form counts as a
        // failed start, just like none at all.
        if (!ready || std::sscanf(ready->c_str(), "READY tcp=%hu", &tcpPort_) != 1)
            throw std::runtime_error("desktop-sim did not get ready");
        // A script may end the simulator at once (its control socket goes first); its log and
        // exit status stay readable.
        if (!control_.connect(controlPath) && !child_->waitForExit(kEndTimeout))
            fail("connect to the desktop-sim control socket");
    } catch (...) {
        // The destructor does not run when this constructor throws, so the child and the directory
        // are cleaned up here.
        release();
        throw;
    }
}

DesktopSim::~DesktopSim() { release(); }

void DesktopSim::release() {
    // The child has ended before its directory goes, so it cannot write there during the removal.
    // An error in the removal is ignored, which lets the destructor use this too.
    control_.close();
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void DesktopSim::send(const Record& fields) { command(SimControl::line("send", fields)); }

void DesktopSim::sendFile(const std::string& name, const std::string& bytes) {
    command(SimControl::line("file", {name, bytes}));
}

void DesktopSim::drop() { command("drop"); }

void DesktopSim::close() { command("close"); }

std::optional<DesktopSim::Record> DesktopSim::waitFor(const Record& pattern, milliseconds timeout) {
    // The command takes seconds: 1500 ms becomes "1.500000".
    const auto seconds = std::to_string(static_cast<double>(timeout.count()) / 1000.0);
    try {
        // The reply gets five seconds more than the wait itself, so the simulator can report its
        // own time-out before the control connection gives up.
        const auto lines = command(SimControl::line("wait -t " + seconds, pattern), timeout + kEndTimeout);
        return parseItem(lines.at(0)).fields;
    } catch (const std::runtime_error& error) {
        // A time-out is told from other failures only by the words in the error message, so this
        // text must match what the command reports. Other errors go on to the caller.
        if (std::string(error.what()).find("timed out") != std::string::npos) return std::nullopt;
        throw;
    }
}

// A reply without lines means that nothing matched.
bool DesktopSim::hasReceived(const Record& pattern) { return !command(SimControl::line("has", pattern)).empty(); }

std::vector<DesktopSim::Item> DesktopSim::received() {
    std::vector<Item> items;
    for (const auto& line : command("received")) items.push_back(parseItem(line));
    return items;
}

std::vector<std::string> DesktopSim::command(const std::string& line, milliseconds timeout) {
    return control_.command("desktop-sim", line, timeout);
}

// Sends the whole list first, then the icons in batches: 5 applications with 2 per command give
// App0 and App1, App2 and App3, then App4. perCommand must be positive, since the outer loop
// advances by it. A count of 0 sends the bare list command and no icons.
void DesktopSim::sendApplications(int count, int perCommand, milliseconds timeout) {
    std::string list = "app-list";
    for (int i = 0; i < count; ++i) {
        list += " App" + std::to_string(i) + ",1,/Applications/App" + std::to_string(i) + ".app," +
                std::to_string(1000 + i) + ",x,1.0,1";
    }
    command(list, timeout);
    for (int first = 0; first < count; first += perCommand) {
        std::string icons = "app-icons";
        for (int i = first; i < first + perCommand && i < count; ++i) {
            icons += " App" + std::to_string(i) + ",/Applications/App" + std::to_string(i) + ".app,16";
        }
        command(icons, timeout);
    }
}

std::string DesktopSim::quote(const std::string& bytes) { return SimControl::quote(bytes); }

std::string DesktopSim::programPath() { return TREVLIN_DESKTOP_SIM; }

// Reads the file afresh on each call, so the result holds what the simulator has written so far; a
// log that cannot be opened gives an empty string.
std::string DesktopSim::log() const {
    std::ifstream file(dir_ + "/log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The time-out covers only the wait for the process to end, not the command before it. Nothing is
// returned if the simulator is still running by then.
std::optional<int> DesktopSim::quit(milliseconds timeout) {
    command("quit");
    return child_->waitForExit(timeout);
}

std::optional<int> DesktopSim::waitForExit(milliseconds timeout) { return child_->waitForExit(timeout); }

} // namespace pf::test
