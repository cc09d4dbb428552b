/*
 * Checks host lookup, interface lookup and the small socket helpers against the real system: which
 * addresses come back, in which order, and which error domain and code describe a failure. One
 * case needs a process with no free descriptor, so it runs in a child started from the same test
 * binary; an environment variable enables it, and the parent judges it by exit code and output.
 */
#include "platform/net/SocketSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"

namespace pf {
namespace {

std::vector<std::string> hostsOf(const AddressLookup& lookup) {
    std::vector<std::string> hosts;
    // IPv6 hosts are joined without brackets, so the address :: with port 9 reads ":::9".
    for (const auto& a : lookup.addresses) hosts.push_back(a.host() + ":" + std::to_string(a.port()));
    return hosts;
}

TEST(SocketSupport, LookupShortcutsAndNumericHostsNeedNoResolver) {
    struct Case {
        const char* host;
        AddressPurpose purpose;
        std::vector<std::string> expected;
    };
    // For binding, an empty host means the wildcard address of both families. The names localhost
    // and loopback give the loopback pair, IPv4 first, and a literal gives only itself.
    const Case cases[] = {
        {"", AddressPurpose::Bind, {"0.0.0.0:9", ":::9"}},
        {"localhost", AddressPurpose::Connect, {"127.0.0.1:9", "::1:9"}},
        {"loopback", AddressPurpose::Bind, {"127.0.0.1:9", "::1:9"}},
        {"10.1.2.3", AddressPurpose::Connect, {"10.1.2.3:9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto lookup = lookupAddresses(c.host, 9, c.purpose, SOCK_DGRAM);
        EXPECT_FALSE(lookup.error);
        EXPECT_EQ(hostsOf(lookup), c.expected);
    }
}

TEST(SocketSupport, ResolverFailuresAreNetDBErrorsWithTheResolverCode) {
    // The empty host that is fine for Bind is an error for Connect, since a wildcard names no
    // peer.
    const auto empty = lookupAddresses("", 80, AddressPurpose::Connect, SOCK_STREAM);
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->domain(), "kCFStreamErrorDomainNetDB");
    EXPECT_EQ(empty.error->code(), EAI_NONAME);
    EXPECT_EQ(empty.error->localizedDescription(), gai_strerror(EAI_NONAME));

    const auto unknown = lookupAddresses("no-such-host.invalid", 80, AddressPurpose::Connect, SOCK_STREAM);
    EXPECT_TRUE(unknown.addresses.empty());
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->domain(), kNetDBErrorDomain);
    // Only the sign is checked, because the code depends on how the resolver fails on this
    // machine; glibc's EAI codes are negative.
    EXPECT_LT(unknown.error->code(), 0);
}

TEST(SocketSupport, InterfacesAreFoundByNameOrByOneOfTheirAddresses) {
    const auto byName = lookupInterface("lo", 7000);
    ASSERT_FALSE(byName.error);
    ASSERT_TRUE(byName.firstIPv4());
    EXPECT_EQ(byName.firstIPv4()->host(), "127.0.0.1");
    EXPECT_EQ(byName.firstIPv4()->port(), 7000);

    const auto byAddress = lookupInterface("127.0.0.1", 7001);
    // An address selects just itself, even if its interface has others, whereas a name brings in
    // the interface's addresses.
    EXPECT_EQ(hostsOf(byAddress), std::vector<std::string>{"127.0.0.1:7001"});

    const auto any = lookupInterface("", 7002);
    EXPECT_EQ(hostsOf(any), (std::vector<std::string>{"0.0.0.0:7002", ":::7002"}));

    for (const char* unknown : {"nosuchif0", "203.0.113.9"}) {
        const auto lookup = lookupInterface(unknown, 1);
        EXPECT_TRUE(lookup.addresses.empty()) << unknown;
        ASSERT_TRUE(lookup.error) << unknown;
        EXPECT_EQ(lookup.error->code(), EAI_NONAME);
    }
}

constexpr const char* kNoDescriptorsChild = "TREVLIN_INTERFACES_NO_DESCRIPTORS_CHILD";

// With no descriptor left the interfaces cannot be listed: that is the system's error, not an
// interface that does not exist.
TEST(SocketSupportChildProcess, InterfacesListedWithNoDescriptorLeft) {
    // Keeps an ordinary run of the whole binary from using up its own descriptors.
    if (!std::getenv(kNoDescriptorsChild)) GTEST_SKIP() << "runs only as a child of SocketSupport.AnInterface*";
    Error listError;
    std::vector<InterfaceAddress> listed;
    AddressLookup byName;
    {
        // Only the two calls run while descriptors are taken. Their results are stored and checked
        // after the block, when the test framework can open files again.
        const test::AllDescriptorsTaken taken;
        listed = interfaceAddresses(&listError);
        byName = lookupInterface("lo", 1);
    }
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(listError.domain(), Error::kPOSIXDomain);
    EXPECT_EQ(listError.code(), EMFILE);
    ASSERT_TRUE(byName.error);
    EXPECT_EQ(byName.error->domain(), Error::kPOSIXDomain);
    EXPECT_EQ(byName.error->code(), EMFILE);
    // The earlier failure must not be remembered.
    EXPECT_FALSE(lookupInterface("lo", 1).error) << "found again once descriptors are free";
}

TEST(SocketSupport, AnInterfaceLookupTheSystemRefusedReportsTheSystemsError) {
    // Set before the child starts, so that the child inherits it.
    const test::ScopedEnv asChild(kNoDescriptorsChild, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=SocketSupportChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // Exit code 0 alone would not do: a skipped test, or a filter that matches nothing, gives 0
    // too. The OK line shows that the case really ran.
    EXPECT_NE(output->find("[       OK ] SocketSupportChildProcess.InterfacesListedWithNoDescriptorLeft"),
              std::string::npos)
        << *output;
}

TEST(SocketSupport, NewSocketsAreNonBlockingAndCloseOnExec) {
    Error error;
    SocketFd fd = openSocket(AF_INET, SOCK_STREAM, &error);
    ASSERT_TRUE(fd.valid()) << error.localizedDescription();
    EXPECT_TRUE(fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(setNoDelay(fd.get(), true, &error));

    // 12345 is no valid socket type, which makes the kernel itself refuse the call.
    SocketFd bad = openSocket(AF_INET, 12345, &error);
    EXPECT_FALSE(bad.valid());
    EXPECT_EQ(error.domain(), Error::kPOSIXDomain);
    EXPECT_EQ(error.code(), EINVAL);
}

TEST(SocketSupport, SendingToAClosedPeerFailsWithEPIPEInsteadOfRaisingSIGPIPE) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SocketFd mine(pair[0]);
    ::close(pair[1]);
    const char byte = 'x';
    // An unsuppressed SIGPIPE would by default end the whole test process, so getting a return
    // value at all is half of the check.
    EXPECT_EQ(sendBytes(mine.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

} // namespace
} // namespace pf
