// The kit's browse-and-resolve classes against services avahi-publish announces in the test
// network, and the resolve time-out under a manual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/DSNetService.h"
#include "NWKestrelManager/DSNetServiceBrowser.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerWait.h"
#include "tests/support/RunUntil.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

using pf::test::ChildProcess;

// Follows a service from browse through resolve to removal, then a resolve nobody answers, then
// equality, hash and text forms. One Found object is the delegate of both browser and service:
// browsing fills its added and removed lists, resolving appends to its events. The process id in
// the type keeps runs that overlap from seeing each other's services.
const std::string kType = "_kes" + std::to_string(::getpid()) + "._udp";

class Found final : public DSNetServiceBrowserDelegate, public DSNetServiceDelegate {
public:
    void joypadServiceBrowserDidAddService(DSNetServiceBrowser&, const std::shared_ptr<DSNetService>& s) override {
        added.push_back(s);
    }
    void joypadServiceBrowserDidRemoveService(DSNetServiceBrowser&, const std::shared_ptr<DSNetService>& s) override {
        removed.push_back(s);
    }
    void joypadNetServiceDidResolve(DSNetService& s) override { events.push_back("resolved " + s.name()); }
    void joypadNetServiceDidNotResolve(DSNetService&, const pf::Error& error) override {
        events.push_back("not-resolved " + std::to_string(error.code()));
    }
    void joypadNetServiceDidStopResolving(DSNetService&) override { events.push_back("stopped"); }

    // Null until a match arrives, so the tests can poll with it; services with other names are
    // passed over.
    std::shared_ptr<DSNetService> named(const std::vector<std::shared_ptr<DSNetService>>& list,
                                        const std::string& name) const {
        for (const auto& s : list)
            if (s->name() == name) return s;
        return nullptr;
    }
    // A removal does not take the service out of added, so that list keeps each service it was
    // given alive.
    std::vector<std::shared_ptr<DSNetService>> added, removed;
    std::vector<std::string> events;
};

TEST(DSNetServiceTest, BrowseFindsResolvesAndLosesAPublishedService) {
    const std::string name = "KestrelFixture-" + std::to_string(::getpid());
    auto found = std::make_shared<Found>();
    auto browser = DSNetServiceBrowser::create("local.", kType);
    browser->setDelegate(found);
    // The browse is already running when the service is published.
    browser->startBrowse();
    auto publisher = std::make_unique<ChildProcess>(std::vector<std::string>{"avahi-publish", "-s", name, kType, "4242"},
                                                    ChildProcess::Output::Discard, ChildProcess::Output::Discard);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return found->named(found->added, name) != nullptr; }, pf::test::kPeerWait));

    auto service = found->named(found->added, name);
    service->setDelegate(found);
    service->startResolve();
    // Lets the test look at the service later without keeping it alive itself.
    std::weak_ptr<DSNetService> weak = service;
    service.reset();  // the resolve holds it
    // Two events, because "stopped" follows the result even when the resolve succeeds.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return found->events.size() >= 2; }, pf::test::kPeerWait));
    EXPECT_EQ(found->events, (std::vector<std::string>{"resolved " + name, "stopped"}));
    ASSERT_FALSE(weak.expired());  // still in the browser delegate's list
    service = weak.lock();
    EXPECT_EQ(service->resolvedPort(), 4242u);
    EXPECT_FALSE(service->resolvedHost().empty());
    EXPECT_EQ(service->resolvedAddr(), "127.0.0.1");  // the test network's only interface

    // Ending avahi-publish withdraws the service, which the browser must then report as removed.
    publisher.reset();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return found->named(found->removed, name) != nullptr; }, pf::test::kPeerWait));
}

TEST(DSNetServiceTest, ResolveWithoutAnswerTimesOutAfterThirtySeconds) {
    // Set up before startResolve(), so that the time-out runs on manual time and the test need not
    // wait thirty real seconds.
    pf::ManualClock clock;
    auto found = std::make_shared<Found>();
    auto service = DSNetService::create("local.", kType, "Nobody-" + std::to_string(::getpid()), 0);
    service->setDelegate(found);
    service->startResolve();
    std::weak_ptr<DSNetService> weak = service;
    // No browser list holds this service, unlike in the test above, so from here only the pending
    // resolve keeps it alive to report its time-out.
    service.reset();
    // The two steps bracket the limit: at 29.9 s nothing may have been reported, and at 29.9 + 0.2
    // = 30.1 s the time-out is due.
    clock.advance(29.9);
    EXPECT_TRUE(found->events.empty());
    clock.advance(0.2);
    ASSERT_TRUE(pf::test::runUntil([&] { return found->events.size() >= 2; }));
    EXPECT_EQ(found->events, (std::vector<std::string>{"not-resolved -65568", "stopped"}));
    EXPECT_TRUE(weak.expired());  // the resolve's hold is released
}

TEST(DSNetServiceTest, EqualityIgnoresTheInterface) {
    auto base = DSNetService::create("local.", "_x._udp.", "Pen", DSNetService::kInterfaceAny);
    struct Case {
        const char* domain;
        const char* type;
        const char* name;
        int interface;
        bool equal;
    };
    // The equal rows change only the interface. Each unequal row changes just one of name, type
    // and domain, so every field is shown to count by itself.
    const Case cases[] = {
        {"local.", "_x._udp.", "Pen", DSNetService::kInterfaceP2P, true},
        {"local.", "_x._udp.", "Pen", 1, true},
        {"local.", "_x._udp.", "Pen 2", 0, false},
        {"local.", "_y._udp.", "Pen", 0, false},
        {"example.", "_x._udp.", "Pen", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = DSNetService::create(c.domain, c.type, c.name, c.interface);
        EXPECT_EQ(*base == *other, c.equal);
        // Equal services must hash alike to work as keys in a hashed container; unequal ones may
        // collide, so their hashes are not compared.
        if (c.equal) {
            EXPECT_EQ(base->hash(), other->hash());
        }
    }
    // The three constants have fixed words, while 1 is an interface index, which on Linux belongs
    // to the loopback device, lo.
    for (const auto& [interface, text] : std::vector<std::pair<int, std::string>>{
             {DSNetService::kInterfaceP2P, "p2p"}, {DSNetService::kInterfaceLocalOnly, "local"},
             {DSNetService::kInterfaceAny, "all"}, {1, "lo"}}) {
        EXPECT_EQ(DSNetService::interfaceName(interface), text);
    }
    // Searched for as a substring, so text around the braces may vary; "all" is the word for the
    // kInterfaceAny that base was created with.
    EXPECT_NE(base->description().find("{Name: Pen, Domain: local., type: _x._udp., interface: all}"), std::string::npos);
}

} // namespace
} // namespace kestrel
