#pragma once
// A member of the air written by hand on a raw connection to the hub, for tests that speak
// the wire format themselves (a crowd of advertisers, broken frames).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/AirFrame.h"
#include "platform/net/SocketFd.h"
#include "tests/support/PeerWait.h"

namespace pf::test {

// A peripheral written by hand on a raw connection to the hub.
class RawMember final {
public:
    // Says HELLO, with `then` in the same write: the hub may drop the member at any of them,
    // so whether all of it went out is not checked.
    RawMember(const std::string& airPath, const std::string& address, const std::vector<air::Items>& then = {})
        : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", airPath.c_str());
        EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string bytes;
        air::encodeFrame({"HELLO", "", address}, bytes);
        for (const auto& items : then) air::encodeFrame(items, bytes);
        if (then.empty()) {
            sendBytes(bytes);
        } else {
            (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    // Reads what the hub sends until its OK (true), or the link's end (false), as a member
    // would: a frame over the limit ends it too.
    bool answered() {
        for (;;) {
            const auto items = next("the hub neither answered nor dropped the member");
            if (!items) return false;
            if (!items->empty() && items->front() == "OK") return true;
        }
    }
    // The next frame of `kind` the hub delivers (KIND, FROM, RSSI, PAIRED, payload...),
    // skipping others; nothing at the link's end.
    std::optional<air::Items> expect(const std::string& kind) {
        for (;;) {
            auto items = next("no " + kind + " came");
            if (!items || (!items->empty() && items->front() == kind)) return items;
        }
    }
    void send(const air::Items& items) {
        std::string frame;
        air::encodeFrame(items, frame);
        sendBytes(frame);
    }
    void sendBytes(const std::string& bytes) {
        EXPECT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

private:
    // The next frame's items; nothing at the link's end, or after a frame over the limit.
    std::optional<air::Items> next(const std::string& late) {
        const auto deadline = std::chrono::steady_clock::now() + kPeerWait;
        for (;;) {
            if (in_.size() >= 4) {
                const auto* u = reinterpret_cast<const unsigned char*>(in_.data());
                const std::uint32_t n = (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) |
                                        (std::uint32_t{u[2]} << 8) | u[3];
                if (n > air::kMaxFrameBytes) return std::nullopt;
                if (in_.size() >= 4 + n) {
                    auto items = air::decodeBody(in_.data() + 4, n);
                    in_.erase(0, 4 + n);
                    if (items) return items;
                    continue;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << late;
                return std::nullopt;
            }
            char chunk[65536];
            const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (got <= 0) return std::nullopt;
            in_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    SocketFd fd_;
    std::string in_;
};

} // namespace pf::test
