/*
 * Sends a name as one datagram to the socket files in a shared directory, and hands names received
 * to the observers registered for them. The first addObserver() that manages to bind creates the
 * socket, the read queue and its source; from then on drain() runs as datagrams arrive and queues
 * blocks on the observers' own queues. post() uses neither that socket nor the mutex, so a centre
 * without observers can post too. Flags shared between an observer and its queued delivery let
 * removal take effect after the observer's entry is gone.
 */
#include "platform/dispatch/DarwinNotificationCenter.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/values/Log.h"

namespace pf {
namespace {

constexpr const char* kSuffix = ".sock";
// In bytes. Both the limit in post() and the size of drain()'s buffer, which must not be smaller:
// recv() cuts off what does not fit in a datagram's buffer.
constexpr std::size_t kLongestName = 1024;

// False when the path and its terminating null do not fit sun_path; on Linux that holds 108 bytes,
// so 107 characters are the most.
bool addressFor(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Makes each missing parent in turn: "/run/a/b" tries "/run", "/run/a" and "/run/a/b". The search
// starts at `at + 1`, which steps over the leading slash. EEXIST also covers something that is not
// a directory, which isPrivateDirectory() then turns down.
bool makeDirectory(const std::string& path) {
    std::string partial;
    for (std::size_t at = 0; at != std::string::npos;) {
        const auto next = path.find('/', at + 1);
        partial = path.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        at = next;
    }
    return true;
}

// The fallback directory sits in /tmp, where another user may have made it first, to read our
// names or remove our sockets: only a directory of ours that nobody else can write is used.
bool isPrivateDirectory(const std::string& path) {
    struct stat status;
    // lstat() does not follow a symbolic link in the last component, so a link to a directory
    // fails S_ISDIR.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string DarwinNotificationCenter::defaultDirectory() {
    // An empty variable counts as unset; otherwise the path would land directly under the root.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/trevlin-notify";
    return "/tmp/trevlin-notify-" + std::to_string(::getuid());
}

// Never destroyed: queues may be gone at exit. Its socket file is left for the next post to clear.
DarwinNotificationCenter& DarwinNotificationCenter::shared() {
    static auto* center = new DarwinNotificationCenter(defaultDirectory());
    return *center;
}

DarwinNotificationCenter::DarwinNotificationCenter(std::string directory) : directory_(std::move(directory)) {}

DarwinNotificationCenter::~DarwinNotificationCenter() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) *observer.removed = true;
    }
    // No source means that this centre never listened, so there is no socket file or queue to take
    // down.
    if (!source_) return;
    ::unlink(socketPath_.c_str());
    source_->cancel();  // its cancel handler closes the socket
    readQueue_->sync([] {});  // a read already under way still uses this centre
}

// Call with mutex_ held. The members are set only once bind() has succeeded, so after a failure
// socket_ is still -1 and the next addObserver() tries again.
bool DarwinNotificationCenter::listenLocked() {
    if (socket_ >= 0) return true;
    if (!makeDirectory(directory_)) {
        logf(LogLevel::Error, "notifications: cannot make %s: %s", directory_.c_str(), std::strerror(errno));
        return false;
    }
    if (!isPrivateDirectory(directory_)) {
        logf(LogLevel::Error, "notifications: %s is not a private directory of this user", directory_.c_str());
        return false;
    }
    static std::atomic<unsigned> serial{0};
    // The serial keeps apart several centres in one process: process 4242 would use "4242-0.sock"
    // and then "4242-1.sock".
    const std::string path = directory_ + "/" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + kSuffix;
    sockaddr_un address;
    if (!addressFor(path, address)) {
        logf(LogLevel::Error, "notifications: path too long: %s", path.c_str());
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    // bind() refuses a path that already exists, even one left by a dead process that had the same
    // id, which is why the path is unlinked first.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logf(LogLevel::Error, "notifications: cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    socket_ = fd;
    socketPath_ = path;
    readQueue_ = DispatchQueue::create("pf.darwin-notifications");
    source_ = DispatchSource::makeReadSource(fd, readQueue_);
    source_->setEventHandler([this] { drain(); });
    // Captures the descriptor rather than `this`, so closing does not depend on the centre still
    // being there.
    source_->setCancelHandler([fd] { ::close(fd); });
    source_->resume();
    return true;
}

// Runs on readQueue_. The socket is non-blocking, so the loop empties it and ends when recv()
// fails, normally because nothing is left.
void DarwinNotificationCenter::drain() {
    char buffer[kLongestName];
    for (;;) {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = socket_;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) return;  // nothing more for now
        const std::string name(buffer, static_cast<std::size_t>(got));
        std::lock_guard lock(mutex_);
        // The name must be tested before the exchange: setting `queued` on an observer of another
        // name would mark a delivery that is never queued, and that observer would hear nothing
        // again.
        for (const auto& observer : observers_) {
            // One delivery waiting per observer at most, however often the name comes meanwhile.
            if (observer.name != name || observer.queued->exchange(true)) continue;
            // The block and both flags are copied into the delivery, which therefore needs neither
            // the centre nor the Observer entry when it runs.
            observer.queue->async(
                [block = observer.block, removed = observer.removed, queued = observer.queued, name] {
                    queued->store(false);  // a post from here on is heard again
                    if (!*removed) block(name);
                });
        }
    }
}

DarwinNotificationCenter::Token DarwinNotificationCenter::addObserver(std::string name,
                                                                       std::shared_ptr<DispatchQueue> queue,
                                                                       Block block) {
    // Held from before the socket exists until the observer is in the list. A name arriving in
    // between waits in drain() for this lock and still finds the observer.
    std::lock_guard lock(mutex_);
    if (!listenLocked()) return 0;
    const Token token = nextToken_++;
    observers_.push_back({token, std::move(name), std::move(queue), std::move(block),
                          std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)});
    return token;
}

// An unknown token, 0 included, matches nothing and has no effect.
void DarwinNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Observer& o) {
        if (o.token != token) return false;
        *o.removed = true;
        return true;
    });
}

// True does not mean that anyone received the name: failed sends to single listeners are not
// reported.
bool DarwinNotificationCenter::post(const std::string& name) const {
    if (name.empty() || name.size() > kLongestName) return false;
    DIR* dir = ::opendir(directory_.c_str());
    if (!dir) return errno == ENOENT;  // nobody has ever listened
    if (!isPrivateDirectory(directory_)) {
        ::closedir(dir);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::closedir(dir);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // Also passes over "." and "..", which readdir() returns as well.
        if (!endsWith(file, kSuffix)) continue;
        const std::string path = directory_ + "/" + file;
        sockaddr_un address;
        if (!addressFor(path, address)) continue;
        // Only a refused connection shows that no socket is bound to the file any more. Other
        // errors, such as EAGAIN from a full queue, leave it in place, since its listener may be
        // alive.
        if (::sendto(fd, name.data(), name.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) < 0 &&
            errno == ECONNREFUSED)
            ::unlink(path.c_str());  // its process is gone
    }
    ::close(fd);
    ::closedir(dir);
    return true;
}

} // namespace pf
