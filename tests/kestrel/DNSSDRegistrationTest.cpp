// One DNS-SD registration against the test network's avahi-daemon.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "NWKestrelManager/DNSSDRegistration.h"
#include "platform/dnssd/DnsSdError.h"
#include "tests/support/PeerWait.h"
#include "tests/support/RunUntil.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

// Checks how create() vets its arguments, then takes two registrations of one name through start,
// conflict and stop. Delegate calls are flattened into strings in the order they come, so
// comparing one vector checks which calls were made, their order, and the name or error each
// carried. The second test pumps until a log has the expected number of entries before comparing
// it whole.
class RegistrationLog final : public DNSSDRegistrationDelegate {
public:
    void dnssdRegistrationWillRegister(DNSSDRegistration&) override { events.push_back("will"); }
    void dnssdRegistrationDidRegister(DNSSDRegistration& r) override {
        events.push_back("did " + r.registeredName() + " " + r.registeredDomain());
    }
    void dnssdRegistrationDidNotRegister(DNSSDRegistration&, const pf::Error& error) override {
        events.push_back("not " + error.domain() + " " + std::to_string(error.code()));
    }
    void dnssdRegistrationDidStop(DNSSDRegistration&) override { events.push_back("stop"); }
    std::vector<std::string> events;
};

TEST(DNSSDRegistrationTest, ArgumentsAreCheckedAndGetTheirFinalDot) {
    struct Case {
        const char* domain;
        const char* type;
        // Wider than 16 bits so that 65536 reaches create() as itself; a uint16_t would wrap it to
        // 0, which is already a case.
        unsigned port;
        const char* expectDomain;  // null: refused
        const char* expectType;
    };
    // An empty domain is accepted and stays empty, while an empty type is refused. A leading dot
    // is refused in either, and a final dot already there is not doubled.
    const Case cases[] = {
        {"local", "_nwkestrelbridge._udp", 9, "local.", "_nwkestrelbridge._udp."},
        {"local.", "_nwkestrelbridge._udp.", 65535, "local.", "_nwkestrelbridge._udp."},
        {"", "_x._udp", 1, "", "_x._udp."},
        {".local", "_x._udp", 9, nullptr, nullptr},
        {"local", "", 9, nullptr, nullptr},
        {"local", "._x._udp", 9, nullptr, nullptr},
        {"local", "_x._udp", 0, nullptr, nullptr},
        {"local", "_x._udp", 65536, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.type + " " + std::to_string(c.port));
        auto registration = DNSSDRegistration::create(c.domain, c.type, "", c.port);
        // Null marks refusal because "" is a valid expected domain. The continue also keeps the
        // null registration from being dereferenced below.
        if (!c.expectDomain) {
            EXPECT_EQ(registration, nullptr);
            continue;
        }
        ASSERT_NE(registration, nullptr);
        EXPECT_EQ(registration->domain(), c.expectDomain);
        EXPECT_EQ(registration->type(), c.expectType);
    }
}

TEST(DNSSDRegistrationTest, RegistersOnceAndATakenNameEndsTheSecond) {
    const std::string name = "KestrelRegistration-" + std::to_string(::getpid());
    // Only the ports differ, so the clash comes from the name, type and domain.
    auto first = DNSSDRegistration::create("local.", "_nwkestrelbridge._udp.", name, 4100);
    auto second = DNSSDRegistration::create("local.", "_nwkestrelbridge._udp.", name, 4101);
    auto firstLog = std::make_shared<RegistrationLog>();
    auto secondLog = std::make_shared<RegistrationLog>();
    first->setDelegate(firstLog);
    second->setDelegate(secondLog);
    first->start();
    first->start();  // already under way: nothing
    ASSERT_TRUE(pf::test::pumpUntil([&] { return firstLog->events.size() >= 2; }, pf::test::kPeerWait));
    // A second start() that was not ignored would show here as an extra "will".
    EXPECT_EQ(firstLog->events, (std::vector<std::string>{"will", "did " + name + " local."}));

    // Started only once the first holds the name, which settles which of the two is refused.
    second->start();
    ASSERT_TRUE(pf::test::pumpUntil([&] { return secondLog->events.size() >= 3; }, pf::test::kPeerWait));
    EXPECT_EQ(secondLog->events,
              (std::vector<std::string>{"will", "not NSNetServicesErrorDomain -65548", "stop"}));
    EXPECT_FALSE(second->isStarted());
    EXPECT_TRUE(second->registeredName().empty());

    first->stop();  // without notifying
    EXPECT_EQ(firstLog->events.size(), 2u);
    EXPECT_TRUE(first->registeredName().empty());
}

} // namespace
} // namespace kestrel
