#pragma once
// A web server that answers one request at a crawl: its header at once, announcing a body
// within any cap, then a byte of it a second, never reaching its end. Each byte keeps a
// client's idle time-out from ending the request, so only a limit on the whole request does.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace pf::test {

class CrawlingWebServer final {
public:
    CrawlingWebServer();
    ~CrawlingWebServer();
    CrawlingWebServer(const CrawlingWebServer&) = delete;
    CrawlingWebServer& operator=(const CrawlingWebServer&) = delete;

    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Whether the header of the answer went out.
    bool crawling() const { return crawling_; }
    // Whether the client closed the connection since.
    bool dropped() const { return dropped_; }

private:
    // Waits up to `timeoutMs` for `fd` to be readable; false once the server is to stop.
    bool wait(int fd, int timeoutMs, bool& readable);
    void run();

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> crawling_ = false;
    std::atomic<bool> dropped_ = false;
    std::thread thread_;
};

} // namespace pf::test
