/*
 * Checks how network state turns into reachability flags, from pure computation up to the live
 * kernel. Hand-built snapshots go through the Linux provider's static functions, so that table
 * needs no particular network. A fake installed as the shared provider then shows its stored
 * answers and how observers are called from the main run loop. The remaining tests change real
 * links with the ip command, waiting on the run loop for notifications or asking the provider
 * again, and skip where the environment does not allow that. One of them runs in a child process
 * started from this same binary.
 */
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "platform/net/ReachabilityFlagsProviderLinux.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"

extern char** environ;

namespace pf {
namespace {

// The text must be a numeric address, as the result is unwrapped on the spot; the port is 0
// because only the host matters here.
SocketAddress ip(const char* text) { return SocketAddress::fromNumericHost(text, 0).value(); }

NetworkInterfaceState interface(const char* name, unsigned flags, std::vector<NetworkInterfaceState::Address> addresses,
                                bool cellular = false) {
    NetworkInterfaceState state;
    state.name = name;
    state.flags = flags;
    state.addresses = std::move(addresses);
    state.cellular = cellular;
    return state;
}

constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;
// One-letter names let the expected column below read as a union, such as R | L | D.
constexpr ReachabilityFlags R = kReachabilityFlagReachable;
constexpr ReachabilityFlags D = kReachabilityFlagIsDirect;
constexpr ReachabilityFlags L = kReachabilityFlagIsLocalAddress;
constexpr ReachabilityFlags W = kReachabilityFlagIsWWAN;

// A snapshot is a list of interfaces followed by the names of those holding a default route. The
// LAN appears with and without that route, and once with IFF_RUNNING missing though the route
// stays, so each condition is tested apart from the others.
TEST(ReachabilityFlags, TheLinuxAnswersForEachKindOfNetwork) {
    const auto lo = interface("lo", kUpRunning | IFF_LOOPBACK, {{ip("127.0.0.1"), 8}, {ip("::1"), 128}});
    const NetworkSnapshot loopbackOnly{{lo}, {}};
    const NetworkSnapshot lan{{lo, interface("eth0", kUpRunning, {{ip("192.168.1.20"), 24}})}, {"eth0"}};
    const NetworkSnapshot lanWithoutRoute{{lo, interface("eth0", kUpRunning, {{ip("192.168.1.20"), 24}})}, {}};
    const NetworkSnapshot cableOut{{lo, interface("eth0", IFF_UP, {{ip("192.168.1.20"), 24}})}, {"eth0"}};
    const NetworkSnapshot ipv6Only{{lo, interface("eth0", kUpRunning, {{ip("2001:db8::5"), 64}})}, {"eth0"}};
    const NetworkSnapshot cellular{{lo, interface("wwan0", kUpRunning, {{ip("10.64.1.2"), 30}}, true)}, {"wwan0"}};

    struct Case {
        const char* what;
        // Refers to the snapshots above, which outlive the table.
        const NetworkSnapshot& network;
        const char* target;  // numeric: an address; else a host name
        ReachabilityFlags expected;
    };
    const Case cases[] = {
        {"local link, only loopback", loopbackOnly, "169.254.0.0", 0},
        {"internet, only loopback", loopbackOnly, "0.0.0.0", 0},
        {"loopback is local", loopbackOnly, "127.0.0.1", R | L | D},
        {"localhost by name", loopbackOnly, "localhost", R | L | D},
        {"local link on a LAN", lan, "169.254.0.0", R | D},
        {"internet on a LAN", lan, "0.0.0.0", R},
        {"own address", lan, "192.168.1.20", R | L | D},
        {"neighbour on the subnet", lan, "192.168.1.7", R | D},
        {"beyond the subnet", lan, "203.0.113.1", R},
        {"a name goes by the internet answer", lan, "example.com", R},
        {"a .local name goes by the local link", lanWithoutRoute, "office-mac.local.", R | D},
        {"LAN without a default route", lanWithoutRoute, "0.0.0.0", 0},
        {"neighbour without a default route", lanWithoutRoute, "192.168.1.7", R | D},
        {"interface up but not running", cableOut, "169.254.0.0", 0},
        {"interface up but not running, internet", cableOut, "0.0.0.0", 0},
        {"IPv6 only has no IPv4 local link", ipv6Only, "169.254.0.0", 0},
        {"IPv6 only reaches the internet", ipv6Only, "::", R},
        {"cellular internet", cellular, "0.0.0.0", R | W},
        {"cellular local link", cellular, "169.254.0.0", R | D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (auto address = SocketAddress::fromNumericHost(c.target, 0)) {
            EXPECT_EQ(ReachabilityFlagsProviderLinux::flagsFor(*address, c.network), c.expected);
        } else {
            EXPECT_EQ(ReachabilityFlagsProviderLinux::flagsForName(c.target, c.network), c.expected);
        }
    }
}

TEST(ReachabilityFlags, TheFakeAnswersWhatTheTestSetAndTellsItsObservers) {
    auto fake = std::make_shared<ReachabilityFlagsProviderFake>();
    ReachabilityFlagsProvider::setShared(fake);
    fake->setDefaultFlags(std::nullopt);
    fake->setFlagsForHostName("server.example", R | kReachabilityFlagConnectionRequired);
    fake->setFlagsForAddress(ip("169.254.0.0"), R | D);
    auto provider = ReachabilityFlagsProvider::shared();
    EXPECT_EQ(provider->flagsForHostName("server.example"), R | kReachabilityFlagConnectionRequired);
    EXPECT_EQ(provider->flagsForAddress(ip("169.254.0.0")), R | D);
    EXPECT_EQ(provider->flagsForAddress(ip("0.0.0.0")), std::nullopt);

    int kept = 0;
    int dropped = 0;
    auto observation = provider->observe([&] { ++kept; }, RunLoop::main());
    auto droppedObservation = provider->observe([&] { ++dropped; }, RunLoop::main());
    ASSERT_TRUE(observation && droppedObservation);
    fake->triggerChange();
    droppedObservation.reset();  // gone before the posted call runs
    EXPECT_EQ(kept, 0);          // never inside triggerChange()
    ASSERT_TRUE(test::runUntil([&] { return kept == 1; }));
    EXPECT_EQ(dropped, 0);

    // The shared provider is process-wide, so the fake is taken out again for later tests. The
    // fake is still held here, so its address cannot be reused and the comparison below means
    // something.
    ReachabilityFlagsProvider::setShared(nullptr);
    EXPECT_NE(ReachabilityFlagsProvider::shared(), provider);
}

// An empty interface list also counts as only loopback.
bool onlyLoopback(const NetworkSnapshot& network) {
    for (const auto& i : network.interfaces)
        if (!(i.flags & IFF_LOOPBACK)) return false;
    return true;
}

// Runs a program found through PATH and waits for it. Gives its exit status, or -1 if it could not
// be started or was ended by a signal; exit statuses are 0 to 255, so -1 is distinct. argv must
// not be empty. It is taken by value because the spawn call wants writable strings, which must
// stay alive during it.
int run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReachabilityFlags, TheRealProviderSeesTheTestNetworkAndItsChanges) {
    ReachabilityFlagsProviderLinux provider;
    if (!onlyLoopback(ReachabilityFlagsProviderLinux::snapshot())) {
        GTEST_SKIP() << "needs the test network (only a loopback interface); run it through scripts/test.sh";
    }
    EXPECT_EQ(provider.flagsForAddress(ip("169.254.0.0")), 0u);
    EXPECT_EQ(provider.flagsForAddress(ip("127.0.0.1")), R | L | D);

    int changes = 0;
    auto observation = provider.observe([&] { ++changes; }, RunLoop::main());
    ASSERT_TRUE(observation);
    // A dummy link where the kernel has the driver, else a pair of virtual Ethernet links.
    std::vector<std::string> link{"dummy0"};
    // Any nonzero result, including -1 when the command cannot start, leads to the virtual
    // Ethernet pair.
    if (run({"ip", "link", "add", "dummy0", "type", "dummy"}) != 0) {
        link = {"trevlin0", "trevlin1"};
        if (run({"ip", "link", "add", "trevlin0", "type", "veth", "peer", "name", "trevlin1"}) != 0) {
            GTEST_SKIP() << "not permitted to add a network link here";
        }
    }
    ASSERT_TRUE(test::runUntil([&] { return changes > 0; }));
    // Both ends of a pair must be up, since one end is not running while its peer is down.
    for (const auto& name : link) EXPECT_EQ(run({"ip", "link", "set", name, "up"}), 0);
    EXPECT_EQ(run({"ip", "addr", "add", "10.77.0.1/24", "dev", link[0]}), 0);
    // Asked repeatedly, because the link's new state need not be visible as soon as the commands
    // return.
    EXPECT_TRUE(test::runUntil([&] { return provider.flagsForAddress(ip("169.254.0.0")) == (R | D); }));
    EXPECT_EQ(provider.flagsForAddress(ip("10.77.0.9")), R | D);

    // One command may cause several notifications, so only growth past this count is checked, not
    // an exact number.
    const int before = changes;
    // Deleting one end of a virtual Ethernet pair removes the other too.
    EXPECT_EQ(run({"ip", "link", "del", link[0]}), 0);
    EXPECT_TRUE(test::runUntil([&] { return changes > before; }));
    EXPECT_EQ(provider.flagsForAddress(ip("169.254.0.0")), 0u);
}

constexpr const char* kCutShortChild = "TREVLIN_REACHABILITY_CUT_SHORT_CHILD";

// In a network of its own, so that the link it adds disturbs no other test.
TEST(ReachabilityFlagsChildProcess, ALookCutShortIsTakenAgain) {
    if (!std::getenv(kCutShortChild)) GTEST_SKIP() << "runs only as a child of ReachabilityFlags.ALookCutShort*";
    // Must come before the provider is made, since a socket belongs to the network namespace it
    // was opened in. The ip commands spawned later inherit the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
    ReachabilityFlagsProviderLinux provider;
    const SocketAddress ours = ip("10.77.0.1");
    // A first look from before the link exists, so the provider has an older view that the later
    // answers must replace.
    EXPECT_EQ(provider.flagsForAddress(ours), 0u);
    // Addresses on a link that stays down: no later routing message comes of them.
    std::string link = "trevlinsnap0";
    if (run({"ip", "link", "add", link, "type", "dummy"}) != 0) {
        if (run({"ip", "link", "add", link, "type", "veth", "peer", "name", "trevlinsnap1"}) != 0)
            GTEST_SKIP() << "not permitted to add a network link here";
    }
    ASSERT_EQ(run({"ip", "addr", "add", "10.77.0.1/24", "dev", link}), 0);
    {
        // Held only for this block: the descriptors are free again before the last question. The
        // answer given meanwhile is not checked.
        const test::AllDescriptorsTaken taken;
        provider.flagsForAddress(ours);  // takes up the change, but cannot look
    }
    // Fails if the cut-short look was kept as current, as the address would then be unknown. An
    // own address is expected to be local even while its link is down.
    EXPECT_EQ(provider.flagsForAddress(ours), R | L | D);
}

TEST(ReachabilityFlags, ALookCutShortByTheSystemIsTakenAgainAtTheNextQuestion) {
    // Set before the child starts, so that the child inherits it and its test does not skip.
    const test::ScopedEnv asChild(kCutShortChild, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=ReachabilityFlagsChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    // Output is drained before waiting for the exit, so a child with much to print cannot block on
    // a full pipe.
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // GoogleTest exits with 0 for a skipped test as well, so the exit status alone does not show
    // that the check ran. A skip is passed on with its reason, and otherwise the OK line must be
    // present.
    if (output->find("[  SKIPPED ] ReachabilityFlagsChildProcess") != std::string::npos) GTEST_SKIP() << *output;
    EXPECT_NE(output->find("[       OK ] ReachabilityFlagsChildProcess.ALookCutShortIsTakenAgain"), std::string::npos)
        << *output;
}

} // namespace
} // namespace pf
