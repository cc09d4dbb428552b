// The simulator's Bluetooth LE central against an air played by this test: one UNIX socket
// carrying the air's frames, standing for the hub and for one phone.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"
#include "tests/support/PeerWait.h"

namespace pf::test {
namespace {

using Items = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The upper-case spelling is what the test expects back in SUBSCRIBE; the air itself advertises
// and lists the service in lower case.
const std::string kService = "DF80813B-3CB2-403E-9A2B-C0BFCCB71B7B";
const std::string kNotify = "AE510383-B98E-4A2F-B47D-A928FE70C02B";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each cast keeps the low eight bits of its shift, so 300 becomes the bytes 00 00 01 2C. Lengths
// must fit in 32 bits, since higher bits are dropped.
std::string be32(std::size_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The caller must make sure that four bytes exist from `at`. The cast to unsigned char stops a
// byte of 0x80 or more from being sign-extended over the bytes already gathered.
std::size_t readBe32(const std::string& bytes, std::size_t at) {
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

// Frames are a big-endian length, then items that are each a big-endian length and bytes.
class FakeAir {
public:
    // The socket is bound and listening when the constructor returns, so a simulator started
    // afterwards with path() can connect at once; the connection is accepted later, in next().
    FakeAir() {
        char dir[] = "/tmp/fake-air-XXXXXX";
        dir_ = ::mkdtemp(dir) ? dir : "";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/air", dir_.c_str());
        path_ = address.sun_path;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
    }
    ~FakeAir() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
        std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }

    // Needs the connection that next() accepts, so a test calls next() first. MSG_NOSIGNAL turns a
    // closed peer into a failed assertion instead of a SIGPIPE that would end the test program.
    void send(const Items& items) {
        std::string body;
        for (const auto& item : items) body += be32(item.size()) + item;
        const std::string frame = be32(body.size()) + body;
        ASSERT_EQ(::send(peer_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // The next frame of `kind` the central sends (earlier ones are skipped).
    std::optional<Items> next(const std::string& kind) {
        // One deadline covers accepting, reading and skipping together, so a stream of unwanted
        // frames cannot prolong the wait.
        const auto deadline = Clock::now() + kPeerWait;
        if (peer_ < 0) {
            if (!pollReadable(listener_, deadline)) return std::nullopt;
            peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        for (;;) {
            // The size check comes first because readBe32 would otherwise read past a short
            // buffer. A partial frame stays in buffer_ until more bytes arrive.
            while (buffer_.size() >= 4 && buffer_.size() >= 4 + readBe32(buffer_, 0)) {
                const std::size_t end = 4 + readBe32(buffer_, 0);
                Items items;
                // For the items A and BC the body is 11 bytes and end is 15; `at` goes from 4 to 9
                // and then to 15, where the loop stops.
                for (std::size_t at = 4; at < end; at += 4 + readBe32(buffer_, at))
                    items.push_back(buffer_.substr(at + 4, readBe32(buffer_, at)));
                // Erasing before the return leaves any later frames in buffer_ for the next call.
                buffer_.erase(0, end);
                if (!items.empty() && items[0] == kind) return items;
            }
            char chunk[4096];
            if (!pollReadable(peer_, deadline)) return std::nullopt;
            const ssize_t n = ::recv(peer_, chunk, sizeof chunk, 0);
            // A closed connection or a read error looks the same to the caller as a time-out.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
    std::string buffer_;
};

TEST(DesktopSimAirTest, SubscribesToTheNotifyCharacteristicListedInAnyCase) {
    // Each spelling gets its own air and simulator, so no subscription carries over from the first
    // round.
    for (const auto& listed : {kNotify, lower(kNotify)}) {
        SCOPED_TRACE(listed);
        FakeAir air;
        DesktopSim::Options options;
        options.extraArgs = {"--air", air.path()};
        DesktopSim sim(options);

        ASSERT_TRUE(air.next("SCAN"));
        air.send({"ADV", "PHONE", "-40", "0", "Phone", lower(kService), ""});
        ASSERT_TRUE(air.next("CONNECT"));
        air.send({"CONNECTED", "PHONE", "-40", "0", "Phone"});
        ASSERT_TRUE(air.next("DISCOVER"));
        air.send({"GATT", "PHONE", "-40", "0", "S " + lower(kService) + " 1", "C " + listed + " 10 1 2"});

        const auto subscribe = air.next("SUBSCRIBE");
        ASSERT_TRUE(subscribe) << sim.log();
        // The size is asserted before items are indexed. The third item is left unchecked; the
        // rest must be the kind, the phone, both UUIDs in upper case and "1".
        ASSERT_EQ(subscribe->size(), 6u);
        EXPECT_EQ(subscribe->at(1), "PHONE");
        EXPECT_EQ(Items(subscribe->begin() + 3, subscribe->end()), (Items{kService, kNotify, "1"}));
    }
}

} // namespace
} // namespace pf::test
