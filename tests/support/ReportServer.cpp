#include "tests/support/ReportServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/values/Json.h"

#ifndef TREVLIN_REPORT_SERVER
#error "TREVLIN_REPORT_SERVER must name tools/report-server/report-server"
#endif

namespace pf::test {
namespace {

using std::chrono::milliseconds;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::vector<Dictionary> dictionaries(const Value& list) {
    std::vector<Dictionary> out;
    if (const auto* array = list.asArray()) {
        for (const auto& item : *array) {
            if (const auto* entry = item.asDictionary()) out.push_back(*entry);
        }
    }
    return out;
}

} // namespace

ReportServer::ReportServer() {
    char dirTemplate[] = "/tmp/report-server-XXXXXX";
    if (!::mkdtemp(dirTemplate)) fail("mkdtemp");
    dir_ = dirTemplate;
    const std::string controlPath = dir_ + "/control";
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{TREVLIN_REPORT_SERVER, "--dir", dir_, "--control", controlPath},
        ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    try {
        const auto ready = child_->waitForLine(ChildProcess::Stream::Out, "READY ", kPeerWait);
        char ca[4096] = {};
        if (!ready || std::sscanf(ready->c_str(), "READY https=%hu http=%hu ca=%4095s", &httpsPort_, &httpPort_, ca) != 3)
            throw std::runtime_error("report-server did not get ready");
        caFile_ = ca;

        if (!control_.connect(controlPath)) fail("connect to the report-server control socket");
    } catch (...) {
        release();
        throw;
    }
}

ReportServer::~ReportServer() { release(); }

void ReportServer::release() {
    control_.close();
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ReportServer::url(const std::string& pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + pathAndQuery;
}

std::string ReportServer::httpUrl(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + pathAndQuery;
}

void ReportServer::route(const std::string& path, const std::vector<Answer>& answers, const std::string& method) {
    Array list(answers.begin(), answers.end());
    command({{"op", "route"}, {"path", path}, {"method", method}, {"answers", std::move(list)}});
}

void ReportServer::setDefault(const Answer& answer) { command({{"op", "default"}, {"answer", answer}}); }

std::vector<ReportServer::Request> ReportServer::requests(const std::optional<std::string>& path) {
    Dictionary request{{"op", "requests"}};
    if (path) request["path"] = *path;
    return dictionaries(command(request)["requests"]);
}

std::optional<ReportServer::Request> ReportServer::waitFor(const std::string& path, milliseconds timeout) {
    const Dictionary request{{"op", "wait"},
                             {"path", path},
                             {"after", lastSeq_},
                             {"timeout", static_cast<double>(timeout.count()) / 1000.0}};
    try {
        auto found = dictionaries(command(request, timeout + milliseconds(5000))["requests"]);
        if (found.empty()) return std::nullopt;
        lastSeq_ = Value(found.front())["seq"].integerValue();
        return found.front();
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()).find("timed out") != std::string::npos) return std::nullopt;
        throw;
    }
}

Dictionary ReportServer::command(const Dictionary& command, milliseconds timeout) {
    const auto text = Json::serialize(command);
    if (!text) throw std::runtime_error("report-server: command has no JSON form");
    const auto lines = control_.command("report-server", *text, timeout);
    if (lines.empty()) return {};
    const auto answer = Json::parse(lines.front());
    if (!answer || !answer->asDictionary()) throw std::runtime_error("report-server: bad answer " + lines.front());
    return *answer->asDictionary();
}

std::string ReportServer::log() const {
    std::ifstream file(dir_ + "/requests.log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> ReportServer::quit(milliseconds timeout) {
    command({{"op", "quit"}});
    return child_->waitForExit(timeout);
}

std::string ReportServer::programPath() { return TREVLIN_REPORT_SERVER; }

} // namespace pf::test
