#pragma once
// ReportServer runs tools/report-server, the HTTPS report server with a test CA, in a
// temporary directory it removes again. The constructor returns once the server listens (or
// throws std::runtime_error); answers are then scripted through its control socket, and the
// requests it logged come back as dictionaries (their form in `report-server --help`).
// Use it from one thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerWait.h"
#include "tests/support/SimControl.h"

namespace pf::test {

class ReportServer final {
public:
    // An answer in the server's control language, e.g. {{"status", 500}} or
    // {{"json", Dictionary{...}}, {"cookies", Dictionary{{"sid", "1"}}}}.
    using Answer = Dictionary;
    using Request = Dictionary;

    ReportServer();
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    std::uint16_t httpsPort() const { return httpsPort_; }
    std::uint16_t httpPort() const { return httpPort_; }
    // The CA certificate (PEM) a client must trust to reach the HTTPS port.
    const std::string& caFile() const { return caFile_; }
    // "https://127.0.0.1:<port>" (or the http one) followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery) const;
    std::string httpUrl(const std::string& pathAndQuery) const;

    // Requests for `path` (and `method`, "*" for any) get `answers` in turn, the last repeating.
    void route(const std::string& path, const std::vector<Answer>& answers, const std::string& method = "*");
    // The answer for paths without a route.
    void setDefault(const Answer& answer);

    // Every request logged so far (of `path` when given), in order.
    std::vector<Request> requests(const std::optional<std::string>& path = std::nullopt);
    // The first request of `path` that came after the one the previous waitFor answered, so
    // that successive calls follow the order of arrival; nothing on time-out.
    std::optional<Request> waitFor(const std::string& path,
                                   std::chrono::milliseconds timeout = kPeerWait);

    // One command of the control language; its answer (empty for commands that answer only
    // "ok"), or std::runtime_error with the server's message.
    Dictionary command(const Dictionary& command, std::chrono::milliseconds timeout = kPeerWait);
    // The request log as written so far.
    std::string log() const;
    // Asks the server to quit; its exit status, or nothing if it did not end in time.
    std::optional<int> quit(std::chrono::milliseconds timeout = kPeerWait);
    static std::string programPath();

private:
    void release();

    std::string dir_;
    std::unique_ptr<ChildProcess> child_;
    SimControl control_;
    std::uint16_t httpsPort_ = 0;
    std::uint16_t httpPort_ = 0;
    std::string caFile_;
    std::int64_t lastSeq_ = 0;
};

} // namespace pf::test
