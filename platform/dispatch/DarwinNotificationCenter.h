#pragma once
// Notifications between the processes of one user, by name alone (no sender, no payload): the
// system-wide centre that a vendor's companion app posts to and the pen kit observes.
//
// Every centre that has observers listens on a datagram socket in a shared directory; a post
// sends the name to every socket there, this process's included. A socket left behind by a
// process that died is removed by the next post that finds it dead. Posts to a listener whose
// queue is full are dropped for that listener: repeated names coalesce, as the system's do; so do
// they for an observer whose delivery still waits on its queue (one waits at most, per observer).
// Blocks run on the queue given with them. A delivery still waiting on that queue when its
// observer is removed, or the centre destroyed, is dropped (removed from another thread, a block
// that already started may still be running). All calls are thread-safe.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"

namespace pf {

class DarwinNotificationCenter final {
public:
    using Block = std::function<void(const std::string& name)>;
    using Token = std::uint64_t;  // never 0

    // "$XDG_RUNTIME_DIR/trevlin-notify", else "/tmp/trevlin-notify-<uid>".
    static std::string defaultDirectory();
    static DarwinNotificationCenter& shared();

    explicit DarwinNotificationCenter(std::string directory);
    ~DarwinNotificationCenter();
    DarwinNotificationCenter(const DarwinNotificationCenter&) = delete;
    DarwinNotificationCenter& operator=(const DarwinNotificationCenter&) = delete;

    // 0 when the centre cannot listen (the directory or the socket cannot be made, or the directory
    // is not this user's alone; logged).
    Token addObserver(std::string name, std::shared_ptr<DispatchQueue> queue, Block block);
    void removeObserver(Token token);
    // False when the name cannot be sent at all (empty, too long, no directory, or one that is not
    // this user's alone).
    bool post(const std::string& name) const;

private:
    struct Observer {
        Token token;
        std::string name;
        std::shared_ptr<DispatchQueue> queue;
        Block block;
        // Set on removal; deliveries already queued read it before they run.
        std::shared_ptr<std::atomic<bool>> removed;
        // Set while a delivery waits on the queue; the name posted again meanwhile joins it.
        std::shared_ptr<std::atomic<bool>> queued;
    };
    bool listenLocked();
    void drain();

    const std::string directory_;
    mutable std::mutex mutex_;  // everything below
    std::vector<Observer> observers_;
    Token nextToken_ = 1;
    int socket_ = -1;
    std::string socketPath_;
    std::shared_ptr<DispatchQueue> readQueue_;
    std::shared_ptr<DispatchSource> source_;
};

} // namespace pf
