#pragma once
// What the benchmark programs share: heap allocations counted per thread (a replaced
// operator new), the bare socket send that a path's time is set against, and the counters
// that report both ("allocs" per operation, "vs_reference" as the ratio of the operation's
// time to its reference's, measured in the same run).
//
// A path's time is the delivering call plus the loop pass after it when that pass ran what the
// call left behind (bytes a would-block held back, a report). A pass that finds nothing is the
// loop's own idle cost, which the app pays for every input event whether a record goes out or
// not; it is not the path's. "pass_work" is the share of passes that did find something.
//
// Include from exactly one file per program: it defines the program's operator new and
// delete. Counting is per thread, so the simulator's reader and the benchmark library's own
// threads stay out of the figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/dispatch/RunLoop.h"

namespace bench {
inline thread_local bool tCounting = false;
inline thread_local std::uint64_t tAllocations = 0;
// For a path that crosses threads: every allocation of the program while it is set.
inline std::atomic<bool> gCountingAll{false};
inline std::atomic<std::uint64_t> gAllAllocations{0};
} // namespace bench

// Neither side is inlined, so the compiler does not pair malloc() and free() with them.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (bench::tCounting) ++bench::tAllocations;
    if (bench::gCountingAll.load(std::memory_order_relaxed)) bench::gAllAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The library's temporary buffers take the nothrow form; it must pair with the delete below.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (bench::tCounting) ++bench::tAllocations;
    if (bench::gCountingAll.load(std::memory_order_relaxed)) bench::gAllAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bench {

using Steady = std::chrono::steady_clock;

// Counts this thread's allocations while it lives.
class CountedScope final {
public:
    CountedScope() { tCounting = true; }
    ~CountedScope() { tCounting = false; }
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;
};

// The reference for a path: the same bytes handed straight to the kernel, towards the same
// loopback peer. UDP: an unconnected socket and sendto() to the port; TCP: a connection to
// the port and send(). The socket is watched for reading, as the app's are (its UDP side
// channel always has a receive waiting): the kernel then wakes the socket's watchers as each
// datagram's buffer is freed, within the sendto(), which costs an unwatched socket nothing
// (about a tenth of a loopback sendto() here; TCP only wakes them when its buffer was full).
class BareSender final {
public:
    enum class Kind { Udp, Tcp };

    BareSender(Kind kind, std::uint16_t port) : kind_(kind) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(port);
        fd_ = ::socket(AF_INET, (kind == Kind::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("no socket for the reference send");
        if (kind == Kind::Tcp && ::connect(fd_, reinterpret_cast<sockaddr*>(&to_), sizeof to_) != 0) {
            ::close(fd_);
            throw std::runtime_error("the reference connection was refused");
        }
        // As the app's connection: every record goes out at once.
        const int one = 1;
        if (kind == Kind::Tcp) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event readable{};
        readable.events = EPOLLIN;
        watcher_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (watcher_ < 0 || ::epoll_ctl(watcher_, EPOLL_CTL_ADD, fd_, &readable) != 0) {
            if (watcher_ >= 0) ::close(watcher_);
            ::close(fd_);
            throw std::runtime_error("the reference socket could not be watched");
        }
    }
    ~BareSender() {
        ::close(watcher_);
        ::close(fd_);
    }
    BareSender(const BareSender&) = delete;
    BareSender& operator=(const BareSender&) = delete;

    // The send's own time; nothing when the kernel did not take every byte.
    std::optional<Steady::duration> timedSend(const std::string& bytes) const {
        const auto start = Steady::now();
        const bool sent = send(bytes);
        const auto spent = Steady::now() - start;
        if (!sent) return std::nullopt;
        return spent;
    }

    bool send(const std::string& bytes) const {
        const ssize_t n = kind_ == Kind::Udp
                              ? ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                         reinterpret_cast<const sockaddr*>(&to_), sizeof to_)
                              : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return n == static_cast<ssize_t>(bytes.size());
    }

private:
    Kind kind_;
    int fd_ = -1;
    int watcher_ = -1;  // an epoll set with fd_ in it
    sockaddr_in to_{};
};

// Time of the operation and of its reference, taken in turns within each iteration so that
// both see the same load on a shared machine.
class Figures final {
public:
    void addOperation(Steady::duration d) { operation_ += d; }
    void addReference(Steady::duration d) { reference_ += d; }
    // The delivering call alone, where the operation also runs a loop pass after it.
    void addCall(Steady::duration d) { call_ += d; }
    void addPass(bool ranWork) {
        ++passes_;
        if (ranWork) ++passesWithWork_;
    }
    void addAllocations(std::uint64_t n) {
        allocations_ += n;
        counted_ = true;
    }
    enum class LeftOut { ReferenceFailed, ReferenceStalled, PathStalled };
    // An iteration left out of every figure, and why.
    void addLeftOut(LeftOut why) {
        switch (why) {
            case LeftOut::ReferenceFailed: ++referenceFailed_; break;
            case LeftOut::ReferenceStalled: ++referenceStalled_; break;
            case LeftOut::PathStalled: ++pathStalled_; break;
        }
    }
    std::uint64_t taken() const { return taken_; }
    void addTaken() { ++taken_; }

    // "allocs" per operation (when counted: another process's are not), "vs_reference"
    // (operation time / reference time) and the reference's own time per operation in
    // microseconds ("reference_us"); "call_vs_reference" for the call alone when timed.
    void report(benchmark::State& state) const {
        // Per iteration whose figures were taken (every one unless some were left out).
        const double iterations = static_cast<double>(taken_ ? taken_ : state.iterations());
        if (referenceFailed_ || referenceStalled_ || pathStalled_) {
            state.counters["reference_failed"] = static_cast<double>(referenceFailed_);
            state.counters["reference_stalled"] = static_cast<double>(referenceStalled_);
            state.counters["path_stalled"] = static_cast<double>(pathStalled_);
        }
        if (iterations == 0) return;
        // Over every iteration: leaving one out for a stall does not change what it allocated.
        if (counted_) {
            state.counters["allocs"] = static_cast<double>(allocations_) / static_cast<double>(state.iterations());
        }
        const double ref = std::chrono::duration<double>(reference_).count();
        if (ref > 0) {
            state.counters["vs_reference"] = std::chrono::duration<double>(operation_).count() / ref;
            state.counters["reference_us"] = ref * 1e6 / iterations;
            if (call_ != Steady::duration::zero()) {
                state.counters["call_vs_reference"] = std::chrono::duration<double>(call_).count() / ref;
            }
        }
        if (passes_ > 0) state.counters["pass_work"] = static_cast<double>(passesWithWork_) / passes_;
    }

private:
    Steady::duration operation_{};
    Steady::duration reference_{};
    Steady::duration call_{};
    std::uint64_t passes_ = 0;
    std::uint64_t passesWithWork_ = 0;
    std::uint64_t allocations_ = 0;
    bool counted_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t referenceFailed_ = 0;
    std::uint64_t referenceStalled_ = 0;
    std::uint64_t pathStalled_ = 0;
};

// The loop pass after a delivering call: its time when it ran something, zero otherwise (see
// the top of this file).
inline Steady::duration passForLeftWork(Figures& figures) {
    const auto start = Steady::now();
    const bool ran = pf::RunLoop::main().runOnce();
    const auto spent = Steady::now() - start;
    figures.addPass(ran);
    return ran ? spent : Steady::duration::zero();
}

// A path timed against its reference, one delivery an iteration. The two take turns at
// sending first: the first send of an iteration wakes the simulator and the second finds it
// awake, so a fixed order would charge the wake-up to one side only. The delivering call's
// allocations are counted, and the loop pass after it is added when it ran work the call left.
// An iteration whose reference send failed or stalled, or whose path stalled (over kStall), is
// counted ("reference_failed", "reference_stalled", "path_stalled") and left out of every
// figure. A stall is the thread losing its processor on a loaded machine, which meets either
// side about as often: leaving out the reference's alone charged every one to the path.
class PathTiming final {
public:
    static constexpr auto kStall = std::chrono::milliseconds(1);

    PathTiming(const BareSender& bare, std::string record) : bare_(bare), record_(std::move(record)) {}

    // Times `deliver` as this iteration's operation; returns the call's own time.
    template <class Deliver>
    Steady::duration iterate(benchmark::State& state, Deliver&& deliver) {
        std::optional<Steady::duration> reference;
        if (referenceFirst_) reference = bare_.timedSend(record_);
        tAllocations = 0;
        Steady::duration call;
        Steady::duration path;
        Figures pass;
        {
            CountedScope counted;
            const auto start = Steady::now();
            deliver();
            call = Steady::now() - start;
            if (!referenceFirst_) reference = bare_.timedSend(record_);
            path = call + passForLeftWork(pass);
        }
        referenceFirst_ = !referenceFirst_;
        state.SetIterationTime(std::chrono::duration<double>(path).count());
        figures_.addPass(path != call);
        figures_.addAllocations(tAllocations);
        if (!reference || *reference > kStall || path > kStall) {
            figures_.addLeftOut(!reference          ? Figures::LeftOut::ReferenceFailed
                                : *reference > kStall ? Figures::LeftOut::ReferenceStalled
                                                      : Figures::LeftOut::PathStalled);
            return call;
        }
        figures_.addTaken();
        figures_.addReference(*reference);
        figures_.addCall(call);
        figures_.addOperation(path);
        return call;
    }

    void report(benchmark::State& state) const { figures_.report(state); }

private:
    const BareSender& bare_;
    const std::string record_;
    Figures figures_;
    bool referenceFirst_ = true;
};

} // namespace bench
