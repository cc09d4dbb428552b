/*
 * Runs DNS-SD registration, browsing, resolving and record queries against a running avahi-daemon,
 * with avahi's command-line tools as a second party to compare with. Callbacks arrive on the main
 * run loop, so a test starts an operation, turns that loop with runUntil until a captured variable
 * changes, and then checks what was stored. The fixture's helpers share that stored state, and its
 * setup skips the test when no daemon answers. The case without a daemon needs a fresh process, so
 * the test binary starts itself again and reads the result from the child's output.
 */
#include "platform/dnssd/DnsSdBrowser.h"
#include "platform/dnssd/DnsSdError.h"
#include "platform/dnssd/DnsSdRecordQuery.h"
#include "platform/dnssd/DnsSdRegistration.h"
#include "platform/dnssd/DnsSdResolver.h"
#include "platform/dnssd/TxtRecord.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/values/Text.h"
#include "tests/support/RunUntil.h"

// Handed to posix_spawnp, so a child inherits the variables as they stand at that moment,
// including one set just before the spawn.
extern char** environ;

namespace pf {
namespace {

// Each test runs in a process of its own, and parallel tests share one avahi-daemon: the
// process id gives each test a service type and names that no other test browses or resolves.
const std::string kType = "_trv" + std::to_string(::getpid()) + "._tcp";

// In process 1234, uniqueName("Nobody Home") gives "Nobody Home-1234".
std::string uniqueName(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }

// An independent DNS-SD peer (avahi-publish, avahi-browse) as a child process whose output
// is collected on the main loop; killed and reaped by its pid when dropped.
class PeerProcess {
public:
    // The arguments are taken by value because posix_spawnp wants writable char pointers; they
    // point into these strings, which live until the constructor returns.
    explicit PeerProcess(std::vector<std::string> argv) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the spawned program except for the copy that dup2
        // puts on its standard output. The parent closes its own write end after the spawn as
        // well; while any write end stays open, read() cannot report end of file and ended_ would
        // stay false.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        // The argument list must end in a null pointer.
        args.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        // The callback captures this, so the object must stay at its address for as long as the
        // source is registered.
        source_ = RunLoop::main().addSource(out_, RunLoop::FdEvent::Read, [this] {
            char buffer[4096];
            // One read per call is enough: if more than 4096 bytes are waiting, the descriptor
            // stays readable and the loop calls again.
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n > 0) {
                output_.append(buffer, n);
            } else {
                // Zero bytes means end of file, and a failed read is treated as the end too. The
                // source has to go at this point, because a pipe at end of file stays readable and
                // would wake the loop again and again. Setting source_ to 0 keeps the destructor
                // from removing it a second time.
                ended_ = true;
                RunLoop::main().removeSource(std::exchange(source_, 0));
            }
        });
    }
    ~PeerProcess() {
        // The source is removed before the descriptor is closed, so the loop is not left watching
        // a number that the next opened file may reuse.
        if (source_) RunLoop::main().removeSource(source_);
        ::close(out_);
        // finish() leaves pid_ at 0 once it has reaped the child. The check matters because
        // kill(0, ...) would signal the test's own process group.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // True once the child closed its output (it has finished) within the deadline.
    bool finish() {
        // On a timeout pid_ is kept, so the destructor still ends and reaps the child. On success
        // the waitpid that follows may block briefly, since a child can close its output shortly
        // before it exits.
        if (!test::runUntil([&] { return ended_; }, std::chrono::seconds(60))) return false;
        ::waitpid(std::exchange(pid_, 0), nullptr, 0);
        return true;
    }
    // Grows only while the main loop runs, so poll it from inside runUntil.
    const std::string& output() const { return output_; }

private:
    // 0 means there is no child left to signal or reap.
    pid_t pid_ = 0;
    int out_ = -1;
    RunLoop::SourceId source_ = 0;
    std::string output_;
    bool ended_ = false;
};

// The helpers' callbacks write into the members below through this. Tests keep the returned
// objects in locals, which are destroyed before the fixture is.
class DnsSdTest : public ::testing::Test {
protected:
    void SetUp() override {
        Error error;
        // The connection is made only to find out whether a daemon answers. A skip in SetUp also
        // keeps the test body from running.
        if (!DnsSdAvahiClient::connect(RunLoop::main(), {}, &error)) {
            GTEST_SKIP() << "no avahi-daemon answers (" << error.localizedDescription()
                         << "); run the suite through scripts/test.sh, inside its test network";
        }
    }

    // Blocks until the registration is either confirmed or refused, so a caller can check
    // registered_ or registrationError_ right away.
    std::shared_ptr<DnsSdRegistration> registerService(const std::string& name, std::uint16_t port,
                                                       const Data& txt = {}) {
        // Cleared so that an earlier success cannot end the wait below or pass for the result of
        // this call.
        registered_.reset();
        auto registration = DnsSdRegistration::start(
            name, kType, "local.", port, txt,
            {[this](const std::string& n, const std::string& d) { registered_ = n + "|" + d; },
             [this](const Error& e) { registrationError_ = e; }},
            RunLoop::main());
        EXPECT_TRUE(test::runUntil([&] { return registered_ || registrationError_; }));
        return registration;
    }

    // One browse callback: found is true for an appearance and false for a withdrawal.
    struct Seen {
        std::string name;
        bool found;
        bool moreComing;
    };
    // Appearances go into both seen_ and found_, withdrawals into seen_ alone. found_ therefore
    // still holds a service after it has gone.
    std::shared_ptr<DnsSdBrowser> browse() {
        return DnsSdBrowser::start(
            kType, "local",
            {[this](const DnsSdService& s, bool more) { seen_.push_back({s.name, true, more}); found_.push_back(s); },
             [this](const DnsSdService& s, bool more) { seen_.push_back({s.name, false, more}); },
             [this](const Error& e) { browseError_ = e; }},
            RunLoop::main(), kDnsSdFlagIncludePeerToPeer);
    }
    // Searches the whole history, so an event that arrived before the call counts as well. It does
    // not check order: an appearance followed by a withdrawal satisfies both saw(name, true) and
    // saw(name, false).
    bool saw(const std::string& name, bool found) {
        return test::runUntil([&] {
            for (const auto& s : seen_)
                if (s.name == name && s.found == found) return true;
            return false;
        }, std::chrono::seconds(10));
    }
    // Returns a copy of the first match, which stays valid when later callbacks make found_ grow.
    std::optional<DnsSdService> foundNamed(const std::string& name) const {
        for (const auto& s : found_)
            if (s.name == name) return s;
        return std::nullopt;
    }

    // Holds the confirmed name and domain joined by a bar, such as "name|local.".
    std::optional<std::string> registered_;
    std::optional<Error> registrationError_;
    std::vector<Seen> seen_;
    std::vector<DnsSdService> found_;
    std::optional<Error> browseError_;
};

// libdbus reads the bus address once per process, so the check runs in a child process
// (this test binary again, running only the body below) with the address pointing nowhere.
constexpr const char* kNoBusAddress = "unix:path=/nonexistent/trevlin-no-bus";

// The variable is set only around the spawn: the child inherits it, and programs started later
// from this process do not.
TEST(DnsSdWithoutDaemon, OperationsFailWithAClearErrorInsteadOfWaiting) {
    ::setenv("TREVLIN_DNSSD_NO_BUS_CHILD", "1", 1);
    PeerProcess child({"/proc/self/exe", "--gtest_filter=DnsSdChildProcess.WithoutDaemon"});
    ::unsetenv("TREVLIN_DNSSD_NO_BUS_CHILD");
    ASSERT_TRUE(child.finish());
    // The child's output also carries the test framework's own lines, so the expected text is
    // searched for rather than compared whole.
    EXPECT_NE(child.output().find("failed: NSNetServicesErrorDomain -65563"), std::string::npos) << child.output();
}

// Does its work only when the variable is set, and otherwise skips itself, so an ordinary run of
// the whole suite passes over it. The bus address has to be replaced before the first connection.
TEST(DnsSdChildProcess, WithoutDaemon) {
    if (!std::getenv("TREVLIN_DNSSD_NO_BUS_CHILD")) GTEST_SKIP() << "runs only as the child of the test above";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBusAddress, 1);
    std::optional<Error> failure;
    auto browser = DnsSdBrowser::start(kType, "local", {{}, {}, [&](const Error& e) { failure = e; }}, RunLoop::main());
    ASSERT_TRUE(test::runUntil([&] { return failure.has_value(); }));
    EXPECT_TRUE(browser->isStopped());
    // This line is the result the parent looks for; its format must match the string searched for
    // there.
    std::printf("failed: %s %lld\n", failure->domain().c_str(), static_cast<long long>(failure->code()));
}

// Takes one service through its whole life: registered, found by a browser, resolved to port,
// address and TXT data, then withdrawn.
TEST_F(DnsSdTest, ARegisteredServiceIsBrowsedResolvedAndWithdrawn) {
    const std::string name = uniqueName("Trevlin Round Trip");
    // nullopt publishes a key with no value at all, which differs from a key with an empty value.
    const auto txt = TxtRecord::dataFromTXTRecordDictionary({{"IncludesPeerToPeer", std::nullopt}, {"os", dataFromString("MAC")}});
    auto registration = registerService(name, 4242, *txt);
    // The registration reports its domain with a trailing dot, while the browser further down
    // reports the same domain without one.
    ASSERT_EQ(registered_, name + "|local.");

    auto browser = browse();
    ASSERT_TRUE(saw(name, true));
    // moreComing says that further events are already on their way, so this waits until the latest
    // event ends its batch.
    ASSERT_TRUE(test::runUntil([&] { return !seen_.back().moreComing; }));
    const auto service = foundNamed(name);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->type, kType);
    EXPECT_EQ(service->domain, "local");

    // Declared before the resolver whose callback writes to it, so that it is destroyed after the
    // resolver.
    std::optional<DnsSdResolvedService> resolved;
    auto resolver = DnsSdResolver::start(*service, 5.0, {[&](const DnsSdResolvedService& r) { resolved = r; },
                                                         [&](const Error& e) { FAIL() << e.localizedDescription(); }},
                                         RunLoop::main());
    ASSERT_TRUE(test::runUntil([&] { return resolved.has_value(); }));
    EXPECT_EQ(resolved->port, 4242);
    EXPECT_EQ(resolved->service, *service);
    EXPECT_FALSE(resolved->hostName.empty());
    ASSERT_FALSE(resolved->addresses.empty());
    // Expects the loopback address first, which ties the test to the network the suite is run in.
    EXPECT_TRUE(resolved->addresses[0].isLoopback()) << resolved->addresses[0].host();
    EXPECT_EQ(resolved->addresses[0].port(), 4242);
    const auto dictionary = TxtRecord::dictionaryFromTXTRecordData(resolved->txtRecord);
    // The key was published as "IncludesPeerToPeer" and is looked up in lower case: lookup of TXT
    // keys ignores case.
    EXPECT_TRUE(dictionary.count("includespeertopeer"));
    EXPECT_EQ(dictionary.at("os"), dataFromString("MAC"));

    // Stopping withdraws the service, which the browser, still running, must report as a removal.
    registration->stop();
    EXPECT_TRUE(saw(name, false));
    EXPECT_FALSE(browseError_);
}

TEST_F(DnsSdTest, AServicePublishedByAnotherProgramIsFoundAndResolved) {
    const std::string name = uniqueName("Trevlin Peer");
    auto browser = browse();
    std::optional<DnsSdResolvedService> resolved;
    // Declared outside the block, so the resolver outlives the publisher.
    std::shared_ptr<DnsSdResolver> resolver;
    {
        // The block sets the publisher's lifetime: at its end the destructor terminates the
        // program, and that is what makes the service disappear for the last check.
        PeerProcess publisher({"avahi-publish", "-s", name, kType, "5151", "IncludesPeerToPeer", "v=2"});
        ASSERT_TRUE(saw(name, true));
        // The error callback is left empty, so a failed resolve shows up as the wait below running
        // out.
        resolver = DnsSdResolver::start(*foundNamed(name), 5.0,
                                        {[&](const DnsSdResolvedService& r) { resolved = r; }, {}}, RunLoop::main());
        ASSERT_TRUE(test::runUntil([&] { return resolved.has_value(); }));
    }
    EXPECT_EQ(resolved->port, 5151);
    const auto txt = TxtRecord::dictionaryFromTXTRecordData(resolved->txtRecord);
    ASSERT_TRUE(txt.count("IncludesPeerToPeer"));
    EXPECT_FALSE(txt.at("IncludesPeerToPeer").has_value());  // a bare key
    // "v=2" is split at the equals sign into key "v" and value "2".
    EXPECT_EQ(txt.at("v"), dataFromString("2"));
    EXPECT_TRUE(saw(name, false));  // the publisher ended
}

TEST_F(DnsSdTest, OurRegistrationIsSeenByAnotherProgram) {
    const std::string name = uniqueName("TrevlinSeen");  // avahi-browse escapes spaces
    auto registration = registerService(name, 6262, *TxtRecord::dataFromTXTRecordDictionary({{"k", dataFromString("v")}}));
    ASSERT_TRUE(registered_);
    // Left running: its resolved line is the event to wait for.
    PeerProcess browser({"avahi-browse", "-rp", kType});
    std::vector<std::string> resolved;
    ASSERT_TRUE(test::runUntil([&] {
        const auto& out = browser.output();
        // Output arrives in arbitrary pieces, so text after the last newline may be half a line
        // and is cut off: "=;a\n=;b" leaves "=;a\n". With no newline yet, rfind gives npos, adding
        // 1 wraps to 0, and the result is empty.
        for (const auto& line : splitFields(out.substr(0, out.rfind('\n') + 1), '\n')) {  // whole lines
            const auto fields = splitFields(line, ';');
            // A line starting with "=" is a resolved service. The size check comes first because
            // other lines have fewer fields, and index 9 is read below.
            if (fields.size() >= 10 && fields[0] == "=" && fields[3] == name) {
                resolved = fields;
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(20))) << browser.output();
    EXPECT_EQ(resolved[4], kType);
    EXPECT_EQ(resolved[8], "6262");
    // avahi-browse prints each TXT string inside double quotes.
    EXPECT_EQ(resolved[9], "\"k=v\"");
}

// The second registration asks for the same name and type on another port while the first is still
// held. It must end in an error and stop itself, not come back under a changed name.
TEST_F(DnsSdTest, ATakenNameIsAConflictAndIsNotRenamed) {
    const std::string name = uniqueName("Trevlin Conflict");
    auto first = registerService(name, 7001);
    ASSERT_TRUE(registered_);
    auto second = registerService(name, 7002);
    // registerService() cleared the first result, so a value here could come only from the second
    // registration.
    EXPECT_FALSE(registered_);
    ASSERT_TRUE(registrationError_);
    EXPECT_EQ(registrationError_->domain(), "NSNetServicesErrorDomain");
    EXPECT_EQ(registrationError_->code(), -65548);
    EXPECT_TRUE(second->isStopped());
}

// Nothing publishes this name, so the 0.3 second limit given to the resolver has to end it through
// the error callback.
TEST_F(DnsSdTest, AResolveWithoutAnswerTimesOut) {
    std::optional<Error> failure;
    bool resolved = false;
    auto resolver = DnsSdResolver::start({uniqueName("Nobody Home"), kType, "local"}, 0.3,
                                         {[&](const DnsSdResolvedService&) { resolved = true; },
                                          [&](const Error& e) { failure = e; }},
                                         RunLoop::main());
    ASSERT_TRUE(test::runUntil([&] { return failure.has_value(); }));
    EXPECT_FALSE(resolved);
    EXPECT_EQ(failure->domain(), kNetServicesErrorDomain);
    EXPECT_EQ(failure->code(), -65568);
}

TEST_F(DnsSdTest, ARecordQueryReturnsTheServicesTxtRecord) {
    const std::string name = uniqueName("TrevlinRecords");
    auto registration = registerService(name, 7100, *TxtRecord::dataFromTXTRecordDictionary({{"id", dataFromString("42")}}));
    ASSERT_TRUE(registered_);
    std::vector<DnsSdRecordQuery::Record> records;
    // The full record name is instance, type and domain joined by dots. The instance name has no
    // spaces or dots, so it needs no escaping.
    auto query = DnsSdRecordQuery::start(name + "." + kType + ".local", kDnsSdTypeTXT,
                                         {[&](const DnsSdRecordQuery::Record& r, bool added, bool) {
                                              // The same callback also reports records that went
                                              // away, with added false; those are left out.
                                              if (added) records.push_back(r);
                                          },
                                          [&](const Error& e) { FAIL() << e.localizedDescription(); }},
                                         RunLoop::main());
    ASSERT_TRUE(test::runUntil([&] { return !records.empty(); }));
    EXPECT_EQ(records[0].recordType, kDnsSdTypeTXT);
    EXPECT_EQ(TxtRecord::dictionaryFromTXTRecordData(records[0].data).at("id"), dataFromString("42"));
}

TEST_F(DnsSdTest, StoppingEndsDeliveryAndABadTypeFails) {
    std::optional<Error> failure;
    // The malformed type is reported through the error callback once the loop runs; start() itself
    // still returns.
    auto bad = DnsSdBrowser::start("not a type", "local", {{}, {}, [&](const Error& e) { failure = e; }}, RunLoop::main());
    ASSERT_TRUE(test::runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure->code(), static_cast<std::int64_t>(DnsSdErrorCode::BadParam));

    const std::string name = uniqueName("Trevlin Stopped");
    auto browser = browse();
    // Stopped before the loop has run again, so no event can have been delivered yet.
    browser->stop();
    auto registration = registerService(name, 7200);
    ASSERT_TRUE(registered_);
    // A second browser sees the service, so the stopped one would have by then.
    std::vector<Seen> before = seen_;
    // before starts as a copy of seen_ and grows by one when the witness sees the service, so the
    // wait below ends once before is the longer of the two.
    auto witness = DnsSdBrowser::start(kType, "local", {[&](const DnsSdService& s, bool) { if (s.name == name) before.push_back({}); }, {}, {}},
                                       RunLoop::main());
    ASSERT_TRUE(test::runUntil([&] { return before.size() > seen_.size(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(seen_.empty());
}

} // namespace
} // namespace pf
