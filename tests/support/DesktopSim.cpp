#include "tests/support/DesktopSim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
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

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is readable or the deadline passes; true when readable (or at its end).
bool pollReadable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) fail("poll");
    }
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

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Output out, Output err) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (out == Output::Capture && ::pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe2");
    if (err == Output::Capture && ::pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe2");
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) fail("open /dev/null");

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        const int outFd = out == Output::Capture ? outPipe[1] : out == Output::Discard ? devNull : 1;
        const int errFd = err == Output::Capture ? errPipe[1] : err == Output::Discard ? devNull : 2;
        if (::dup2(devNull, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(devNull);
    if (out == Output::Capture) {
        ::close(outPipe[1]);
        out_.fd = outPipe[0];
    }
    if (err == Output::Capture) {
        ::close(errPipe[1]);
        err_.fd = errPipe[0];
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) fail("pidfd_open");
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(pid_, SIGTERM);
        if (!waitForExit(kEndTimeout)) {
            ::kill(pid_, SIGKILL);
            waitForExit(kEndTimeout);
        }
    }
    for (int fd : {out_.fd, err_.fd, pidfd_})
        if (fd >= 0) ::close(fd);
}

ChildProcess::Pipe& ChildProcess::pipeFor(Stream stream) {
    Pipe& pipe = stream == Stream::Out ? out_ : err_;
    if (pipe.fd < 0) throw std::logic_error("that stream of the child is not captured");
    return pipe;
}

bool ChildProcess::readMore(Pipe& pipe, Clock::time_point deadline) {
    if (!pollReadable(pipe.fd, deadline)) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(pipe.fd, chunk, sizeof chunk);
        if (n > 0) {
            pipe.buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            pipe.ended = true;
            return false;
        }
        if (errno != EINTR) fail("read from child");
    }
}

std::optional<std::string> ChildProcess::waitForLine(Stream stream, const std::string& fragment,
                                                     milliseconds timeout) {
    Pipe& pipe = pipeFor(stream);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t newline;
        while ((newline = pipe.buffer.find('\n')) != std::string::npos) {
            std::string line = pipe.buffer.substr(0, newline);
            pipe.buffer.erase(0, newline + 1);
            if (line.find(fragment) != std::string::npos) return line;
        }
        if (!readMore(pipe, deadline)) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::readToEnd(Stream stream, milliseconds timeout) {
    Pipe& pipe = pipeFor(stream);
    const auto deadline = Clock::now() + timeout;
    while (readMore(pipe, deadline)) {
    }
    if (!pipe.ended) return std::nullopt;
    return std::exchange(pipe.buffer, {});
}

std::optional<int> ChildProcess::waitForExit(milliseconds timeout) {
    if (status_) return status_;
    if (!pollReadable(pidfd_, Clock::now() + timeout)) return std::nullopt;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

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
