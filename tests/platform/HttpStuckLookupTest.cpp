#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/HttpTestServer.h"

namespace pf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// In a fresh network and mount namespace: loopback up, a name server on 127.0.0.1 that reads
// every query and never answers, and /etc/resolv.conf pointing there. What failed, or null.
const char* silenceTheResolver(int* dnsSocket) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare";
    // Our bind mount must not leak back into the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make mounts private";
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return "cannot read loopback flags";
    loopback.ifr_flags |= IFF_UP;
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return "cannot bring loopback up";
    ::close(control);

    char resolvConf[] = "/tmp/stuck-resolv-XXXXXX";
    const int file = ::mkstemp(resolvConf);
    const char line[] = "nameserver 127.0.0.1\n";
    if (file < 0 || ::write(file, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) return "cannot write resolv.conf";
    ::close(file);
    const bool mounted = ::mount(resolvConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(resolvConf);
    if (!mounted) return "cannot mount resolv.conf";

    *dnsSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    if (*dnsSocket < 0 || ::bind(*dnsSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "cannot bind the name server";
    return nullptr;
}

// Exits 0 when nothing waited for the stuck lookups, else 1 saying what did.
[[noreturn]] void dropStuckLookups() {
    const auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::fflush(stderr);
        ::_exit(1);
    };
    int dnsSocket = -1;
    if (const char* failed = silenceTheResolver(&dnsSocket)) fail(failed);
    test::HttpTestServer server;
    test::HttpTestServer::Answer late;
    late.delay = 1500ms;  // due after the stuck request's idle limit
    server.route("/late", late);

    std::mutex mutex;
    std::condition_variable changed;
    bool lookupEnded = false;
    bool otherEnded = false;
    const auto waitUntil = [&](const bool& flag, Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return flag; });
    };
    const auto ending = [&](bool& flag) {
        const auto end = [&flag, &mutex, &changed] {
            std::lock_guard lock(mutex);
            flag = true;
            changed.notify_all();
        };
        HttpHandlers handlers;
        handlers.onFinish = end;
        handlers.onFailure = [end](const Error&) { end(); };
        return handlers;
    };
    const Executor inPlace = [](std::function<void()> call) { call(); };

    auto client = std::make_unique<HttpClient>();
    const auto started = Clock::now();
    client->start(HttpRequest("http://stuck-name.invalid/", 1), inPlace, ending(lookupEnded));
    client->start(HttpRequest(server.url("/late"), 5), inPlace, ending(otherEnded));
    if (!waitUntil(lookupEnded, started + 2500ms)) fail("the stuck request did not end at its idle limit");
    if (!waitUntil(otherEnded, started + 3s)) fail("a loopback answer waited behind the stuck lookup");

    client->start(HttpRequest("http://stuck-again.invalid/", 30), inPlace, {});
    const auto stopping = Clock::now();
    client.reset();
    if (Clock::now() - stopping > 1s) fail("the client's end waited for a stuck lookup");
    ::close(dnsSocket);
    ::_exit(0);
}

bool mayMakeNamespaces() {
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A name server that never answers holds a host lookup for many seconds. Letting go of such
// a request (its idle limit, a cancel, the client's end) must hold up neither the engine nor
// the client's end.
TEST(HttpStuckLookupTest, DroppingARequestStuckInItsLookupHoldsUpNothing) {
    if (!mayMakeNamespaces()) GTEST_SKIP() << "no network namespace may be made here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dropStuckLookups(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace pf
