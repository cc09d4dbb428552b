#pragma once
// One member's link to the air: a UNIX stream socket to the hub (tools/air) on which the
// member has said HELLO with its address. Frames are sent from the owner's thread; a reader
// thread of this object decodes what arrives and hands each frame, in order, to the
// executor given, and finally reports the end of the link there. The owner holds the
// connection; close() (or destruction) stops the reader and joins it, after which no more
// handlers are queued. Handlers already queued still run, so they must hold their target weakly.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/bluetooth/AirFrame.h"
#include "platform/dispatch/Executor.h"
#include "platform/net/SocketFd.h"

namespace pf::air {

class AirConnection final {
public:
    using FrameHandler = std::function<void(Frame)>;
    using ClosedHandler = std::function<void()>;

    // How long a connect, a send or a command's answer may wait for the hub. The hub is local
    // and keeps up at once when it is well; one that stops must not hold its members for good.
    static constexpr std::chrono::milliseconds kHubLimit{10000};

    // Connects and says HELLO; null when nothing listens at `path`. A send the hub does not
    // take within `limit` fails and ends the link (onClosed follows).
    static std::unique_ptr<AirConnection> open(const std::string& path, const std::string& address,
                                               Executor executor, FrameHandler onFrame, ClosedHandler onClosed,
                                               std::chrono::milliseconds limit = kHubLimit);
    // open() for a member held weakly: its `onFrame` and `onClosed` run only while it lives.
    template <class Member>
    static std::unique_ptr<AirConnection> openFor(const std::weak_ptr<Member>& member, void (Member::*onFrame)(Frame),
                                                  void (Member::*onClosed)(), const std::string& path,
                                                  const std::string& address, Executor executor) {
        return open(
            path, address, std::move(executor),
            [member, onFrame](Frame frame) {
                if (auto self = member.lock()) ((*self).*onFrame)(std::move(frame));
            },
            [member, onClosed] {
                if (auto self = member.lock()) ((*self).*onClosed)();
            });
    }
    AirConnection(SocketFd fd, Executor executor, FrameHandler onFrame, ClosedHandler onClosed);
    ~AirConnection();
    AirConnection(const AirConnection&) = delete;
    AirConnection& operator=(const AirConnection&) = delete;

    // `to` is a member's address, "*" for every other member, "" for the hub itself. False
    // when the link is gone.
    bool send(const std::string& kind, const std::string& to, const Items& payload = {});
    void close();

    // Sends one command to the hub at `path` on a connection of its own and returns once the
    // hub has carried it out, so that it holds for everything sent after. False when the hub
    // cannot be reached, refuses it, or has not answered within `limit` (logged).
    static bool command(const std::string& path, const Items& command, std::chrono::milliseconds limit = kHubLimit);

private:
    void readLoop();

    SocketFd fd_;
    Executor executor_;
    FrameHandler onFrame_;
    ClosedHandler onClosed_;
    std::atomic<bool> closing_{false};
    std::thread reader_;
    std::string out_;
};

} // namespace pf::air
