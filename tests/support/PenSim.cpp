#include "tests/support/PenSim.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef TREVLIN_PEN_SIM
#error "TREVLIN_PEN_SIM must name tools/pen-sim/pen-sim"
#endif

namespace pf::test {
namespace {

constexpr std::chrono::milliseconds kEndTimeout{5000};
constexpr const char* kWho = "pen-sim";

std::string seconds(double s) {
    std::ostringstream out;
    out << s;
    return out.str();
}

std::vector<PenSim::Frame> frames(const std::vector<std::string>& lines) {
    std::vector<PenSim::Frame> out;
    for (const auto& line : lines) out.push_back(SimControl::fields(line));
    return out;
}

} // namespace

PenSim::PenSim(const Options& options) {
    char dirTemplate[] = "/tmp/pen-sim-XXXXXX";
    if (!::mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp for pen-sim failed");
    dir_ = dirTemplate;
    const std::string controlPath = dir_ + "/control";
    std::vector<std::string> argv{TREVLIN_PEN_SIM, "--air", options.airPath, "--kind", options.kind,
                                  "--log", dir_ + "/log", "--control", controlPath,
                                  "--advertising-interval", seconds(options.advertisingInterval),
                                  "--supervision-timeout", seconds(options.supervisionTimeout)};
    if (options.address) argv.insert(argv.end(), {"--address", *options.address});
    if (options.name) argv.insert(argv.end(), {"--name", *options.name});
    if (options.silent) argv.push_back("--silent");
    if (options.scriptPath) argv.insert(argv.end(), {"--script", *options.scriptPath});
    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    try {
        const auto ready = child_->waitForLine(ChildProcess::Stream::Out, "READY ", kPeerWait);
        if (!ready) throw std::runtime_error("pen-sim did not get ready");
        address_ = ready->substr(ready->find(' ') + 1);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        // A script may end the simulator at once; its log and exit status stay readable.
        if (!control_.connect(controlPath) && !child_->waitForExit(kEndTimeout)) {
            throw std::runtime_error("cannot reach pen-sim's control socket");
        }
    } catch (...) {
        release();
        throw;
    }
}

PenSim::~PenSim() { release(); }

void PenSim::release() {
    control_.close();
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> PenSim::command(const std::string& line, std::chrono::milliseconds timeout) {
    return control_.command(kWho, line, timeout);
}

std::vector<std::string> PenSim::command(const std::string& verb, const std::vector<std::string>& words) {
    return command(SimControl::line(verb, words));
}

std::optional<PenSim::Frame> PenSim::waitFor(const std::vector<std::string>& pattern,
                                             std::chrono::milliseconds timeout) {
    const auto wait = "wait -t " + seconds(static_cast<double>(timeout.count()) / 1000.0);
    try {
        return frames(command(SimControl::line(wait, pattern), timeout + kEndTimeout)).at(0);
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()).find("timed out") != std::string::npos) return std::nullopt;
        throw;
    }
}

std::vector<PenSim::Frame> PenSim::received(const std::vector<std::string>& pattern) {
    return frames(command("has", pattern));
}

std::string PenSim::programPath() { return TREVLIN_PEN_SIM; }

std::string PenSim::log() const {
    std::ifstream file(dir_ + "/log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> PenSim::waitForExit(std::chrono::milliseconds timeout) { return child_->waitForExit(timeout); }

} // namespace pf::test
