#include "tests/support/DesktopSim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStartTimeout{10000};
constexpr milliseconds kEndTimeout{5000};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        parts.push_back(unescape(line.substr(start, tab - start)));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

DesktopSim::Item parseItem(const std::string& line) {
    auto parts = splitTabs(line);
    DesktopSim::Item item{parts.front(), {}};
    item.fields.assign(parts.begin() + 1, parts.end());
    return item;
}

std::string commandLine(const std::string& verb, const std::vector<std::string>& words) {
    std::string line = verb;
    for (const auto& word : words) line += " " + DesktopSim::quote(word);
    return line;
}

} // namespace


DesktopSim::DesktopSim() : DesktopSim(Options{}) {}

DesktopSim::DesktopSim(const Options& options) {
    char dirTemplate[] = "/tmp/desktop-sim-XXXXXX";
    if (!::mkdtemp(dirTemplate)) fail("mkdtemp");
    dir_ = dirTemplate;
    const std::string controlPath = dir_ + "/control";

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
        const auto ready = child_->waitForLine(ChildProcess::Stream::Out, "READY ", kStartTimeout);
        if (!ready || std::sscanf(ready->c_str(), "READY tcp=%hu", &tcpPort_) != 1)
            throw std::runtime_error("desktop-sim did not get ready");
        // A script may end the simulator at once (its control socket goes first); its log and
        // exit status stay readable.
        if (!connectControl(controlPath) && !child_->waitForExit(kEndTimeout))
            fail("connect to the desktop-sim control socket");
    } catch (...) {
        release();
        throw;
    }
}

DesktopSim::~DesktopSim() { release(); }

void DesktopSim::release() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool DesktopSim::connectControl(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    control_ = fd;
    return true;
}

void DesktopSim::send(const Record& fields) { command(commandLine("send", fields)); }

void DesktopSim::sendFile(const std::string& name, const std::string& bytes) {
    command(commandLine("file", {name, bytes}));
}

void DesktopSim::drop() { command("drop"); }

void DesktopSim::close() { command("close"); }

std::optional<DesktopSim::Record> DesktopSim::waitFor(const Record& pattern, milliseconds timeout) {
    const auto seconds = std::to_string(static_cast<double>(timeout.count()) / 1000.0);
    try {
        const auto lines = command(commandLine("wait -t " + seconds, pattern), timeout + kEndTimeout);
        return parseItem(lines.at(0)).fields;
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()).find("timed out") != std::string::npos) return std::nullopt;
        throw;
    }
}

bool DesktopSim::hasReceived(const Record& pattern) { return !command(commandLine("has", pattern)).empty(); }

std::vector<DesktopSim::Item> DesktopSim::received() {
    std::vector<Item> items;
    for (const auto& line : command("received")) items.push_back(parseItem(line));
    return items;
}

std::vector<std::string> DesktopSim::command(const std::string& line, milliseconds timeout) {
    if (control_ < 0) throw std::runtime_error("desktop-sim has ended");
    const std::string request = line + "\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(control_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) fail("send to desktop-sim");
        if (n > 0) sent += static_cast<std::size_t>(n);
    }

    const auto deadline = Clock::now() + timeout;
    std::vector<std::string> data;
    for (;;) {
        std::size_t newline;
        while ((newline = controlBuffer_.find('\n')) != std::string::npos) {
            std::string answer = controlBuffer_.substr(0, newline);
            controlBuffer_.erase(0, newline + 1);
            if (answer.rfind("= ", 0) == 0) {
                data.push_back(answer.substr(2));
            } else if (answer == "ok") {
                return data;
            } else {
                throw std::runtime_error("desktop-sim: " + answer);
            }
        }
        if (!pollReadable(control_, deadline))
            throw std::runtime_error("desktop-sim: no answer to: " + line);
        char chunk[4096];
        const ssize_t n = ::recv(control_, chunk, sizeof chunk, 0);
        if (n == 0) throw std::runtime_error("desktop-sim: control socket closed");
        if (n < 0 && errno != EINTR) fail("recv from desktop-sim");
        if (n > 0) controlBuffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string DesktopSim::quote(const std::string& bytes) {
    std::string word = "\"";
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '"') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            word += escaped;
        } else {
            word.push_back(static_cast<char>(c));
        }
    }
    return word + "\"";
}

std::string DesktopSim::programPath() { return TREVLIN_DESKTOP_SIM; }

std::string DesktopSim::log() const {
    std::ifstream file(dir_ + "/log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> DesktopSim::quit(milliseconds timeout) {
    command("quit");
    return child_->waitForExit(timeout);
}

std::optional<int> DesktopSim::waitForExit(milliseconds timeout) { return child_->waitForExit(timeout); }

} // namespace pf::test
