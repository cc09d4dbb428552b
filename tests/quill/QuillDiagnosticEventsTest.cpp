/*
 * Sends events to a local HTTPS server and checks what goes out, how a request ends and what stays
 * on disk. CollaborationEventService turns a logged event into a QuillURLRequestOperation, and
 * QuillOperationQueueArchiver keeps the pending records in a file from which a later service
 * resumes. Some tests go through the service, others queue a single operation or write the file
 * themselves. The fixture's ended, status and error carry an operation's outcome from its
 * completion handler to the test, so a test that runs a second operation resets ended first.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/http/HttpClient.h"
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "quill/CollaborationEventService.h"
#include "quill/QuillOperationQueueArchiver.h"
#include "quill/QuillRFC3339DateFormatter.h"
#include "quill/QuillURLRequestOperation.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

constexpr const char* kEventsPath = "/events/app-events";

TEST(QuillRFC3339DateFormatter, MillisecondsAndZoneOffsetWithAColon) {
    struct Case {
        const char* zone;
        double time;
        const char* text;
    };
    // In a POSIX TZ string the sign is reversed: CET-1 lies one hour ahead of UTC. The first four
    // times differ by just their offsets, for example 1425218709 - 1425215109 = 3600, so they all
    // show 14:05:09. The last shows that 0.9996 s rounds up and carries into the seconds instead
    // of printing 1000 milliseconds.
    const Case cases[] = {
        {"UTC0", 1425218709.123, "2015-03-01T14:05:09.123Z"},
        {"CET-1", 1425215109.123, "2015-03-01T14:05:09.123+01:00"},
        {"IST-5:30", 1425198909.5, "2015-03-01T14:05:09.500+05:30"},
        {"EST5", 1425236709.0, "2015-03-01T14:05:09.000-05:00"},
        {"UTC0", 1425218709.9996, "2015-03-01T14:05:10.000Z"},
    };
    for (const auto& c : cases) {
        pf::test::ScopedEnv zone("TZ", c.zone);
        // The C library may hold on to the old zone until tzset reads TZ again.
        tzset();
        EXPECT_EQ(rfc3339StringFromTime(c.time), c.text) << c.zone;
    }
    // The last ScopedEnv has gone out of scope by now, so this takes up the restored zone for the
    // tests that follow.
    tzset();
}

class Shortcuts final : public CollaborationEventServiceDataSource {
public:
    std::int64_t userWritingPosition() override { return 2; }
    std::optional<std::string> userShortcutOne() override { return "Undo"; }
    std::optional<std::string> userShortcutTwo() override { return std::nullopt; }
};

class QuillDiagnosticEventsTest : public ::testing::Test {
protected:
    QuillDiagnosticEventsTest() {
        client.setTrustAnchorFile(server.caFile());
        server.route(kEventsPath, {{{"status", 201}}});
    }

    // Builds an operation that retries after 0.02 s, which keeps a test with retries short. The
    // handler captures the fixture, so the operation has to end within the test.
    std::shared_ptr<QuillURLRequestOperation> operation(const std::string& url, double createdAt) {
        auto op = std::make_shared<QuillURLRequestOperation>(
            QuillEventRecord{url, pf::dataFromString("{\"Name\":\"app-opened\"}"), createdAt, 0}, client);
        op->setAutoRetry(true);
        op->setAutoRetryDelay(0.02);
        op->setCompletionHandler([this](const std::optional<pf::HttpResponse>& response,
                                        const std::optional<pf::Error>& error) {
            ended = true;
            status = response ? response->statusCode : 0;
            this->error = error;
        });
        return op;
    }
    // Runs one operation on a queue of its own to its end.
    void run(const std::shared_ptr<QuillURLRequestOperation>& op) {
        queue.addOperation(op);
        // Waits for both signs, since the handler's call and the finished state need not come at
        // the same moment.
        EXPECT_TRUE(pf::test::runUntil([&] { return ended && op->isFinished(); }, std::chrono::seconds(20)));
    }

    // Members are destroyed in reverse order, so the queue goes before the client and server its
    // operations use, and the temporary home goes last.
    pf::test::TempHome home;
    pf::test::ReportServer server;
    pf::HttpClient client;
    pf::OperationQueue queue{"test.events"};
    bool ended = false;
    int status = 0;
    std::optional<pf::Error> error;
};

TEST_F(QuillDiagnosticEventsTest, AnEventIsOnePostOfItsDocument) {
    auto service = CollaborationEventService::create(server.url(kEventsPath), "iPad5", "iPad5,3", "2.7", client);
    auto source = std::make_shared<Shortcuts>();
    service->setDataSource(source);
    service->logEventNamed("app-opened", std::nullopt);
    service->logEventNamed("pen-connected", CollaborationEventPen{"Quill-1234", "1.4", "2", "Quill Pro"});

    // The names stand in the order of logging, so the loop also fails if the second event is sent
    // first.
    for (const char* name : {"app-opened", "pen-connected"}) {
        SCOPED_TRACE(name);
        std::optional<pf::Dictionary> request;
        // Waiting in slices of 100 ms returns control to pumpUntil between tries.
        ASSERT_TRUE(pf::test::pumpUntil([&] { return (request = server.waitFor(kEventsPath, std::chrono::milliseconds(100))).has_value(); }));
        const pf::Value r(*request);
        EXPECT_EQ(r["method"], pf::Value("POST"));
        EXPECT_EQ(r["headers"]["accept"], pf::Value("application/vnd.pellmark+json; version=0"));
        // The two fallbacks differ, -1 and -2, so a missing header and a missing size cannot pass
        // as equal.
        EXPECT_EQ(r["headers"]["content-length"].asString() ? std::stoll(*r["headers"]["content-length"].asString()) : -1,
                  r["body"]["size"].integerValue(-2));
        EXPECT_TRUE(r["headers"]["authorization"].isNil()) << "no credentials go out";
        const pf::Value& event = r["body"]["json"];
        EXPECT_EQ(event["Name"], pf::Value(name));
        // A missing time becomes an empty string, which the pattern refuses.
        EXPECT_TRUE(std::regex_match(event["OccurredAt"].asString() ? *event["OccurredAt"].asString() : "",
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")));
        EXPECT_EQ(event["Device"]["Model"], pf::Value("iPad5"));
        EXPECT_EQ(event["Device"]["Platform"], pf::Value("iPad5,3"));
        EXPECT_EQ(event["Device"]["OSVersion"], pf::Value(pf::Device::current().systemVersion()));
        EXPECT_EQ(event["Application"]["SDKVersion"], pf::Value("2.7"));
        EXPECT_EQ(event["Application"]["WritingPosition"], pf::Value("2"));
        EXPECT_EQ(event["Application"]["Shortcut1"], pf::Value("Undo"));
        // The data source has no second shortcut; the field is still sent, as an empty string.
        EXPECT_EQ(event["Application"]["Shortcut2"], pf::Value(""));
        // Without a pen its four fields are likewise present and empty.
        const bool withPen = std::string(name) == "pen-connected";
        EXPECT_EQ(event["Pen"]["SerialNumber"], pf::Value(withPen ? "Quill-1234" : ""));
        EXPECT_EQ(event["Pen"]["FirmwareVersion"], pf::Value(withPen ? "1.4" : ""));
        EXPECT_EQ(event["Pen"]["HardwareVersion"], pf::Value(withPen ? "2" : ""));
        EXPECT_EQ(event["Pen"]["Model"], pf::Value(withPen ? "Quill Pro" : ""));
    }
    // The server has a request before the service has handled the answer, so the file is not
    // looked at until nothing is pending.
    ASSERT_TRUE(pf::test::runUntil([&] { return service->pendingCount() == 0; }));
    // Makes the archiver finish its writing before the file is read back.
    service->archiver().flush();
    const auto file = pf::FileUtil::readFile(CollaborationEventService::pendingEventsPath());
    // Proves that the file exists, so the empty list below comes from a written file and not from
    // a missing one.
    ASSERT_TRUE(file);
    EXPECT_TRUE(QuillOperationQueueArchiver(CollaborationEventService::pendingEventsPath()).loadRecords().empty());
}

// Auto-retry is on in each case, and the attempt counts show where it applies: a lost connection
// and a missing network are tried again, while a 500 answer and an untrusted certificate end the
// operation at the first attempt.
TEST_F(QuillDiagnosticEventsTest, OutcomesOfOneRequest) {
    auto unreachable = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    // With no flag set the network counts as unreachable.
    unreachable->setDefaultFlags(0);
    const std::string closedPort = "https://127.0.0.1:" + std::to_string(pf::test::freeLoopbackPort()) + kEventsPath;
    using Answer = pf::test::ReportServer::Answer;
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        bool trustServer;
        bool offline;  // nothing listens and the network is down
        std::optional<std::pair<std::string, int>> error;
        int attempts;
    };
    const std::vector<Case> cases = {
        {"answered", {Answer{{"status", 201}}}, true, false, std::nullopt, 1},
        {"server error", {Answer{{"status", 500}}}, true, false, std::pair<std::string, int>{kHTTPResponseErrorDomain, 500}, 1},
        {"connection lost, then answered", {Answer{{"close", true}}, Answer{{"status", 200}}}, true, false, std::nullopt, 2},
        {"certificate not trusted", {Answer{{"status", 200}}}, false, false,
         std::pair<std::string, int>{kQuillURLErrorDomain, -1202}, 1},
        {"no connection, retries capped", {}, true, true,
         std::pair<std::string, int>{kQuillURLErrorDomain, QuillURLRequestOperation::kNotConnectedErrorCode},
         QuillURLRequestOperation::kMaxAttempts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ended = false;
        error.reset();
        // The offline case has no answers and leaves the route as it was, since its request goes
        // to the closed port.
        if (!c.answers.empty()) server.route(kEventsPath, c.answers);
        if (c.offline) pf::ReachabilityFlagsProvider::setShared(unreachable);
        pf::HttpClient fresh;  // no connection kept from a case before
        if (c.trustServer) fresh.setTrustAnchorFile(server.caFile());
        // The server's list spans the cases, so each case counts from where the one before
        // stopped.
        const std::size_t before = server.requests(kEventsPath).size();
        auto op = std::make_shared<QuillURLRequestOperation>(
            QuillEventRecord{c.offline ? closedPort : server.url(kEventsPath), pf::dataFromString("{}"),
                             pf::Clock::timeIntervalSince1970(), 0},
            fresh);
        op->setAutoRetry(true);
        op->setAutoRetryDelay(0.02);
        op->setCompletionHandler([this](const std::optional<pf::HttpResponse>&, const std::optional<pf::Error>& e) {
            ended = true;
            error = e;
        });
        run(op);
        // The provider is shared by the whole process; it is put back before the assertions,
        // because a failing ASSERT would return from the test and leave it in place.
        pf::ReachabilityFlagsProvider::setShared(nullptr);
        EXPECT_EQ(op->record().attempts, c.attempts);
        if (c.error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), c.error->first);
            EXPECT_EQ(error->code(), c.error->second);
        } else {
            EXPECT_FALSE(error) << error->localizedDescription();
        }
        // The other two cases are left out because their attempts do not reach this server as
        // requests: one fails at the certificate, the other goes to a different port.
        if (!c.offline && c.trustServer) {
            EXPECT_EQ(server.requests(kEventsPath).size() - before, std::size_t(c.attempts));
        }
    }
}

TEST_F(QuillDiagnosticEventsTest, CancelledAndExpiredOperationsFinish) {
    // The delay holds the answer back, so the first request is still open when it is cancelled.
    server.route(kEventsPath, {{{"delay", 30}, {"status", 200}}});
    auto running = operation(server.url(kEventsPath), pf::Clock::timeIntervalSince1970());
    queue.addOperation(running);
    // Has no completion handler, so ended and error below can come from the running operation
    // alone.
    auto waiting = std::make_shared<QuillURLRequestOperation>(
        QuillEventRecord{server.url(kEventsPath), {}, pf::Clock::timeIntervalSince1970(), 0}, client);
    queue.addOperation(waiting);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return server.requests(kEventsPath).size() == 1; }));
    // The waiting one is cancelled first, so the queue cannot send it once the running one makes
    // room.
    waiting->cancel();
    running->cancel();
    // Nothing is pumped since the cancel, so the handler must have been called from within it.
    ASSERT_TRUE(ended);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QuillURLRequestOperation::kCancelledErrorCode);
    queue.waitUntilAllOperationsAreFinished();  // both reach the finished state
    EXPECT_TRUE(running->isFinished() && waiting->isFinished());
    EXPECT_EQ(running->record().attempts, 1) << "a cancelled request is not retried";

    ended = false;
    // Eight days are 691,200 seconds, beyond the age at which an event is still sent.
    auto stale = operation(server.url(kEventsPath), pf::Clock::timeIntervalSince1970() - 8 * 24 * 3600.0);
    run(stale);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QuillURLRequestOperation::kExpiredErrorCode);
    // The one request counted here is the cancelled one from above.
    EXPECT_EQ(server.requests(kEventsPath).size(), 1u) << "an expired event is not sent";
}

TEST_F(QuillDiagnosticEventsTest, PendingEventsSurviveARelaunch) {
    server.route(kEventsPath, {{{"delay", 30}, {"status", 200}}});
    auto first = CollaborationEventService::create(server.url(kEventsPath), "iPad5", "iPad5,3", "2.7", client);
    first->logEventNamed("app-opened", std::nullopt);
    first->logEventNamed("app-closed", std::nullopt);
    ASSERT_TRUE(pf::test::pumpUntil([&] { return server.requests(kEventsPath).size() == 1; }));
    // There is no flush before this: the file must be complete once the service is gone.
    first.reset();  // the process ends with both pending

    const auto kept = QuillOperationQueueArchiver(CollaborationEventService::pendingEventsPath()).loadRecords();
    ASSERT_EQ(kept.size(), 2u);
    // An attempt counts from the moment it is sent, so the unanswered request stands at 1 and the
    // event queued behind it at 0.
    EXPECT_EQ(kept[0].attempts, 1);
    EXPECT_EQ(kept[1].attempts, 0);

    server.route(kEventsPath, {{{"status", 200}}});
    auto second = CollaborationEventService::create(server.url(kEventsPath), "iPad5", "iPad5,3", "2.7", client);
    // Creating the second service is enough to resume; it logs nothing itself. Three requests are
    // the abandoned one plus both events sent again.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return server.requests(kEventsPath).size() == 3 && second->pendingCount() == 0; }));
    const auto requests = server.requests(kEventsPath);
    // Index 0 holds the first service's request, so the resumed ones start at 1 and must keep the
    // order of logging.
    EXPECT_EQ(pf::Value(requests[1])["body"]["json"]["Name"], pf::Value("app-opened"));
    EXPECT_EQ(pf::Value(requests[2])["body"]["json"]["Name"], pf::Value("app-closed"));
    second->archiver().flush();
    EXPECT_TRUE(QuillOperationQueueArchiver(CollaborationEventService::pendingEventsPath()).loadRecords().empty());
}

TEST_F(QuillDiagnosticEventsTest, APendingFileOnlyYieldsSoundRecentHttpsRecords) {
    const double now = pf::Clock::timeIntervalSince1970();
    const std::string path = CollaborationEventService::pendingEventsPath();
    // The temporary home is new, so the folder is made before the archiver writes into it.
    pf::FileUtil::createDirectory(pf::Directories::documentsDirectory());
    {
        QuillOperationQueueArchiver archiver(path);
        // One record is good. The others each break one rule: plain HTTP, eight days old, attempts
        // used up, and a body one byte over the limit.
        archiver.archive({
            {server.url(kEventsPath), pf::dataFromString("{}"), now, 2},
            {server.httpUrl(kEventsPath), pf::dataFromString("{}"), now, 0},
            {server.url(kEventsPath), pf::dataFromString("{}"), now - 8 * 24 * 3600.0, 0},
            {server.url(kEventsPath), pf::dataFromString("{}"), now, QuillURLRequestOperation::kMaxAttempts},
            {server.url(kEventsPath), pf::Data(QuillOperationQueueArchiver::kMaxBodyBytes + 1, 'x'), now, 0},
        });
    }
    const auto records = QuillOperationQueueArchiver(path).loadRecords();
    ASSERT_EQ(records.size(), 1u);
    // An attempt count of 2 marks the survivor as the first record.
    EXPECT_EQ(records[0].attempts, 2);

    // A file that cannot be parsed yields an empty list, not a failure.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::dataFromString("not a property list")));
    EXPECT_TRUE(QuillOperationQueueArchiver(path).loadRecords().empty());
}

}  // namespace
}  // namespace quill
