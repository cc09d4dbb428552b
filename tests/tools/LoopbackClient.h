#pragma once
// A client of the simulator on plain POSIX sockets over loopback, with its own minimal reader
// of the record bytes, so that the simulator is checked against an independent peer.
// Every read takes a deadline; the socket is closed with the object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PeerWait.h"

namespace pf::test {

class LoopbackClient final {
public:
    using Record = std::vector<std::string>;

    // Connects to 127.0.0.1 on `port` (TCP_NODELAY, so that each write leaves on its own).
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void write(const std::string& bytes);
    void sendRecord(const Record& fields);
    // Ends the connection with a reset (RST) at once; the object is closed afterwards.
    void reset();

    // The next record (the bytes up to the next 0x04, split at 0x1E).
    std::optional<Record> readRecord(std::chrono::milliseconds timeout = pf::test::kPeerWait);
    // The bytes up to and including the next `marker`.
    std::optional<std::string> readThrough(const std::string& marker,
                                           std::chrono::milliseconds timeout = pf::test::kPeerWait);
    // How the peer ended the stream once nothing more is buffered: 0 for an orderly end, else
    // the errno of the failed read (ECONNRESET for a reset). Throws if bytes are still unread.
    std::optional<int> readEnd(std::chrono::milliseconds timeout = pf::test::kPeerWait);

    static std::string join(const Record& fields);
    static Record split(const std::string& record);

private:
    // Reads once within the time left: 1 for bytes, 0 at the end, -errno on error, nullopt on
    // time-out.
    std::optional<int> fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
};

} // namespace pf::test
