#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include <sys/stat.h>

#include "analytics/TallyArchive.h"
#include "analytics/TallyDataSender.h"
#include "analytics/TallyDataSenderIndex.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/net/ReachabilityFlagsProviderFake.h"
#include "platform/device/Bundle.h"
#include "platform/storage/FileUtil.h"
#include "tests/analytics/TallyTestSupport.h"
#include "tests/support/ReportServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace tally {
namespace {

constexpr const char* kKey = "K7RM2XQ9PLT4WZ8NB3DV";

pf::Data bytes(std::string_view text) { return pf::dataFromString(text); }

// A cookie chunk: type, length, two bytes, then the count and entries as given.
pf::Data chunk(std::uint16_t type, std::initializer_list<std::uint8_t> rest) {
    pf::Data data = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 0, 0, 0, 0, 0};
    data.insert(data.end(), rest);
    return data;
}

// A cookie chunk holding the given entries, in order.
pf::Data cookieChunk(const std::vector<std::pair<std::string, std::string>>& cookies) {
    pf::Data data = chunk(286, {static_cast<std::uint8_t>(cookies.size() >> 8), static_cast<std::uint8_t>(cookies.size())});
    for (const auto& [key, value] : cookies) {
        for (const std::string* part : {&key, &value}) {
            data.push_back(static_cast<std::uint8_t>(part->size() >> 8));
            data.push_back(static_cast<std::uint8_t>(part->size()));
            data.insert(data.end(), part->begin(), part->end());
        }
    }
    return data;
}

std::size_t cookieBytes(const TallyGlobalVariableStorage::CookieMap& cookies) {
    std::size_t total = 0;
    for (const auto& [key, value] : cookies) total += key.size() + value.size();
    return total;
}

class TallyDataSenderTest : public ::testing::Test {
protected:
    TallyDataSenderTest() {
        TallyGlobalVariableStorage::cleanup();
        TallyGlobalVariableStorage::sharedInstance()->setApiKey(kKey);
        TallyNetworkUtil::setServerURL(server_.url("/report"));
        server_.route("/report", {{}});
        client_.setTrustAnchorFile(server_.caFile());
        TallyHttpAsyncTask::setHttpClient(&client_);
    }
    ~TallyDataSenderTest() override {
        queue_->sync([this] { sender_.reset(); });
        TallyNetworkUtil::cleanup();
        TallyGlobalVariableStorage::cleanup();
        TallyHttpAsyncTask::setHttpClient(nullptr);
    }

    void start() {
        queue_->sync([this] { sender_ = TallyDataSender::setupInstanceWithQueue(queue_, kKey); });
    }
    void send(const pf::Data& report) {
        queue_->async([this, report] { sender_->sendSessionsData(report); });
    }
    std::size_t storedBlocks() {
        std::size_t count = 0;
        queue_->sync([&] { count = sender_->notSentBlocks().size(); });
        return count;
    }
    std::size_t running() {
        std::size_t count = 0;
        queue_->sync([&] { count = sender_->runningTaskCount(); });
        return count;
    }
    bool settled(std::size_t requests, std::size_t blocks) {
        return pf::test::pumpUntil(
            [&] { return server_.requests().size() >= requests && running() == 0 && storedBlocks() == blocks; },
            test::kServerWait);
    }
    // Waits until every upload has had its outcome, then answers whether `blocks` are stored.
    bool idleWith(std::size_t blocks) {
        return pf::test::pumpUntil([&] { return running() == 0 && storedBlocks() == blocks; }, test::kServerWait);
    }
    // Starts a sender and has its upload of "former" reach the server; its queue is then held
    // until `release` is kept, so the answer is handled only after what the test does meanwhile.
    bool startFormerSenderAwaitingItsAnswer(std::promise<void>& release) {
        start();
        const std::size_t before = server_.requests().size();
        send(bytes("former"));
        queue_->async([gate = release.get_future().share()] { gate.wait(); });
        return pf::test::pumpUntil([&] { return server_.requests().size() == before + 1; }, test::kServerWait);
    }
    static std::vector<std::string> bodies(pf::test::ReportServer& server, const std::string& path = "/report") {
        std::vector<std::string> out;
        for (const auto& r : server.requests(path)) out.push_back(*pf::Value(r)["body"]["text"].asString());
        return out;
    }
    std::vector<std::string> bodies() { return bodies(server_); }

    pf::test::TempHome home_;
    pf::HttpClient client_;
    pf::test::ReportServer server_;
    std::shared_ptr<pf::DispatchQueue> queue_ = pf::DispatchQueue::create("tally.test.session");
    std::shared_ptr<TallyDataSender> sender_;
};

TEST_F(TallyDataSenderTest, AnsweredUploadRemovesItsBlockAndOthersStay) {
    struct Case {
        int status;
        bool removed;
    };
    for (const auto& c : std::vector<Case>{{304, false}, {404, false}, {500, false}, {200, true}, {204, true}}) {
        server_.route("/report", {{{"status", c.status}}});
        start();
        const std::size_t before = server_.requests().size();
        const std::size_t stored = storedBlocks();
        send(bytes("report " + std::to_string(c.status)));
        ASSERT_TRUE(settled(before + 1 + stored, c.removed ? 0 : stored + 1)) << c.status;
        // The stored blocks go out beside the new one, over connections of their own: any of
        // them may reach the server last.
        const auto requests = server_.requests();
        const auto sent = std::find_if(requests.begin() + before, requests.end(), [&](const auto& r) {
            return pf::Value(r)["body"]["text"] == pf::Value("report " + std::to_string(c.status));
        });
        ASSERT_NE(sent, requests.end()) << c.status;
        const pf::Value request(*sent);
        EXPECT_EQ(request["scheme"], pf::Value("https")) << c.status;
        EXPECT_EQ(request["method"], pf::Value("POST")) << c.status;
        EXPECT_EQ(request["headers"]["content-type"], pf::Value("application/octet-stream")) << c.status;
        bool delivered = false;
        queue_->sync([&] { delivered = sender_->everSentReportSuccessfully(); });
        EXPECT_EQ(delivered, c.removed) << c.status;  // failures come first here: the flag is never reset
        // The next start sends the blocks still stored again.
        queue_->sync([this] { sender_.reset(); });
    }
}

// An answer past the cap is read only up to it, and its status decides: a delivered block
// leaves (it would otherwise go out again at every chance), the cookies at its start kept.
TEST_F(TallyDataSenderTest, AnAnswerPastTheCapCountsByItsStatusAndOnlyItsStartIsRead) {
    pf::Data answer = cookieChunk({{"sid", "7"}});
    answer.resize(TallyHttpAsyncTask::kMaxAnswerBytes + 100000, 'x');
    struct Case {
        int status;
        bool delivered;
    };
    for (const auto& c : {Case{500, false}, Case{200, true}}) {
        TallyGlobalVariableStorage::sharedInstance()->clearCookies();
        server_.route("/report", {{{"status", c.status}, {"base64", pf::test::base64(answer)}}});
        start();
        const std::size_t before = server_.requests().size();
        send(bytes("report " + std::to_string(c.status)));
        ASSERT_TRUE(settled(before + 1, c.delivered ? 0 : 1)) << c.status;
        bool delivered = !c.delivered;
        queue_->sync([&] { delivered = sender_->everSentReportSuccessfully(); });
        EXPECT_EQ(delivered, c.delivered) << c.status;
        const TallyGlobalVariableStorage::CookieMap cookies = {{bytes("sid"), bytes("7")}};
        EXPECT_EQ(TallyGlobalVariableStorage::sharedInstance()->persistentCookiesMap() == cookies, c.delivered) << c.status;
        queue_->sync([this] { sender_.reset(); });
    }
}

TEST_F(TallyDataSenderTest, WithoutNetworkBlocksWaitAndAllGoOutWhenItReturns) {
    auto fake = std::make_shared<pf::ReachabilityFlagsProviderFake>();
    fake->setDefaultFlags(0);
    pf::ReachabilityFlagsProvider::setShared(fake);
    TallyNetworkUtil::initNetworkReachability();
    EXPECT_FALSE(TallyNetworkUtil::isNetworkReachable());

    // Nothing listens there: the uploads fail and the blocks stay.
    TallyNetworkUtil::setServerURL("https://127.0.0.1:1/report");
    start();
    for (const char* report : {"first", "second", "third"}) send(bytes(report));
    ASSERT_TRUE(idleWith(3));
    EXPECT_TRUE(TallyNetworkUtil::lastNetworkOperationError());

    TallyNetworkUtil::setServerURL(server_.url("/report"));
    fake->setDefaultFlags(pf::kReachabilityFlagReachable);
    fake->triggerChange();
    ASSERT_TRUE(settled(3, 0));
    EXPECT_TRUE(TallyNetworkUtil::isNetworkReachable());
    EXPECT_EQ(TallyNetworkUtil::networkStatus(), 2);
    // Started oldest first, but over connections of their own: the server may read them in
    // any order. Each arrives once.
    auto sent = bodies();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(TallyNetworkUtil::lastNetworkOperationError());
    pf::ReachabilityFlagsProvider::setShared(nullptr);
}

TEST_F(TallyDataSenderTest, AtMostNineUploadsRunAndTheRestFollowTheNextAnswer) {
    // A server that holds every upload until it goes, then drops the connections unanswered.
    auto holding = std::make_unique<pf::test::ReportServer>();
    holding->route("/report", {{{"delay", 120}, {"close", true}}});
    client_.setTrustAnchorFile(holding->caFile());
    TallyNetworkUtil::setServerURL(holding->url("/report"));
    start();
    for (int i = 0; i < 12; ++i) send(bytes("r" + std::to_string(i)));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return holding->requests().size() >= 9 && storedBlocks() == 12; },
                                    test::kServerWait));
    EXPECT_EQ(running(), 9u);
    EXPECT_EQ(holding->requests().size(), 9u);

    // The held uploads fail as their server goes; nothing is sent again until an answer.
    holding.reset();
    ASSERT_TRUE(idleWith(12));
    client_.setTrustAnchorFile(server_.caFile());
    TallyNetworkUtil::setServerURL(server_.url("/report"));
    send(bytes("answered"));
    ASSERT_TRUE(settled(13, 0));
    EXPECT_EQ(server_.requests().size(), 13u);  // none was sent twice
    auto sent = bodies();
    EXPECT_EQ(sent.front(), "answered");  // the others wait for its answer
    std::vector<std::string> waiting(sent.begin() + 1, sent.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back("r" + std::to_string(i));
    std::sort(waiting.begin(), waiting.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(waiting, expected);
}

// An upload its server never answers may run as long as the server likes: the cap on the
// reports stored meanwhile cannot wait for it to end.
TEST_F(TallyDataSenderTest, WhileUploadsHangOnlyTheNewestFiftyReportsWait) {
    auto holding = std::make_unique<pf::test::ReportServer>();
    holding->route("/report", {{{"delay", 120}, {"close", true}}});
    client_.setTrustAnchorFile(holding->caFile());
    TallyNetworkUtil::setServerURL(holding->url("/report"));
    start();
    for (int i = 0; i < 60; ++i) send(bytes("r" + std::to_string(i)));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return holding->requests().size() >= 9; }, test::kServerWait));
    std::vector<TallyDataSenderBlockInfo> stored;
    queue_->sync([&] { stored = sender_->notSentBlocks(); });
    EXPECT_EQ(running(), 9u);
    ASSERT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored.front().data(), bytes("r10"));
    EXPECT_EQ(stored.back().data(), bytes("r59"));
    const auto names = *pf::FileUtil::contentsOfDirectory(TallyUtil::filePathDirectory());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.size() == 36; }), 50);
}

TEST_F(TallyDataSenderTest, AReportADamagedIndexNamesTwiceGoesOutOnce) {
    const auto block = *TallyDataSenderBlockInfo::initWithData(bytes("once"));
    const pf::Dictionary entry{
        {"identifier", block.identifier}, {"dataSize", static_cast<long long>(block.dataSize)}, {"creationDate", block.creationDate}};
    const pf::Dictionary index{{"index", pf::Dictionary{{TallyDataSender::dataKey(kKey), pf::Array{entry, entry}}}}};
    ASSERT_TRUE(TallyArchive::archiveToFile(index, TallyUtil::filePathDirectory() + "/" + TallyDataSenderIndex::kFileName));
    start();
    ASSERT_TRUE(settled(1, 0));
    EXPECT_EQ(bodies(), std::vector<std::string>{"once"});
}

// A wall clock outside the years an archive holds a date for: the report is stored all the same.
TEST_F(TallyDataSenderTest, AReportStoredUnderAFarWallClockIsKept) {
    const auto key = TallyDataSender::dataKey(kKey);
    for (const double since1970 : {-1200000000.0, 3200000000.0}) {
        pf::ManualClock wall(1000.0, since1970);
        auto index = TallyDataSenderIndex::instantiatedIndex();
        const auto block = TallyDataSenderBlockInfo::initWithData(bytes("far"));
        ASSERT_TRUE(block);
        EXPECT_TRUE(index.addBlockInfo(*block, key)) << since1970;
        const auto stored = TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(key);
        ASSERT_EQ(stored.size(), 1u) << since1970;
        EXPECT_EQ(stored[0].creationDate, pf::Clock::now()) << since1970;
        EXPECT_EQ(stored[0].data(), bytes("far")) << since1970;
        EXPECT_TRUE(index.removeBlockInfoWithIdentifier(block->identifier, key));
    }
}

// A stored report whose file is gone or no longer what was written goes neither out as it
// is nor into memory whole, and holds up nothing; nor does it stay listed, where it would
// count against the newest fifty kept.
TEST_F(TallyDataSenderTest, ALostStoredReportIsRemovedAndTheOthersGoOut) {
    const auto key = TallyDataSender::dataKey(kKey);
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> damage;
    };
    const std::vector<Case> cases = {
        {"cut short", [](const std::string& p) { ASSERT_TRUE(pf::FileUtil::writeAtomically(p, bytes("cut"))); }},
        {"grown", [](const std::string& p) { ASSERT_TRUE(pf::FileUtil::writeAtomically(p, pf::Data(1 << 20, 'x'))); }},
        {"a FIFO",
         [](const std::string& p) {
             ASSERT_TRUE(pf::FileUtil::removeItem(p));
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
        {"gone", [](const std::string& p) { ASSERT_TRUE(pf::FileUtil::removeItem(p)); }},
    };
    std::vector<TallyDataSenderBlockInfo> blocks;
    {
        auto index = TallyDataSenderIndex::instantiatedIndex();
        for (const auto& c : cases) {
            blocks.push_back(*TallyDataSenderBlockInfo::initWithData(bytes(std::string("lost: ") + c.name)));
            ASSERT_TRUE(index.addBlockInfo(blocks.back(), key));
            c.damage(blocks.back().path());
        }
        ASSERT_TRUE(index.addBlockInfo(*TallyDataSenderBlockInfo::initWithData(bytes("intact")), key));
    }
    start();
    ASSERT_TRUE(settled(1, 0));
    EXPECT_EQ(bodies(), std::vector<std::string>{"intact"});
    const auto stored = TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(key);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bool listed =
            std::any_of(stored.begin(), stored.end(), [&](const auto& b) { return b.identifier == blocks[i].identifier; });
        EXPECT_FALSE(listed) << cases[i].name;
        EXPECT_FALSE(pf::FileUtil::fileExists(blocks[i].path())) << cases[i].name;
    }
}

TEST_F(TallyDataSenderTest, WithoutAServerReportsWaitAndAnAddressWithoutSchemeIsHttps) {
    TallyNetworkUtil::cleanup();  // nothing set, and the bundle names no server
    start();
    send(bytes("kept"));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return storedBlocks() == 1; }));
    EXPECT_EQ(running(), 0u);
    EXPECT_TRUE(server_.requests().empty());

    // The bundle's Info key names the server (without a scheme: https), until the app sets one.
    const std::string named = server_.url("/report").substr(std::string("https://").size());
    pf::Bundle::setMainBundle(
        std::make_shared<pf::Bundle>("", pf::Dictionary{{TallyNetworkUtil::kServerURLInfoKey, named}}));
    EXPECT_EQ(TallyNetworkUtil::serverURL(), server_.url("/report"));
    TallyNetworkUtil::setServerURL("reports.example:8443/aar");
    EXPECT_EQ(TallyNetworkUtil::serverURL(), "https://reports.example:8443/aar");
    TallyNetworkUtil::setServerURL(server_.httpUrl("/report"));
    EXPECT_EQ(TallyNetworkUtil::serverURL(), server_.httpUrl("/report"));  // a scheme given is kept
    TallyNetworkUtil::cleanup();
    send(bytes("sent"));
    ASSERT_TRUE(settled(2, 0));
    EXPECT_EQ(bodies(), (std::vector<std::string>{"sent", "kept"}));
    pf::Bundle::setMainBundle(nullptr);
}

TEST_F(TallyDataSenderTest, WithoutAServerTheNewestFiftyReportsWait) {
    TallyNetworkUtil::cleanup();
    const std::string key = TallyDataSender::dataKey(kKey);
    {
        auto index = TallyDataSenderIndex::instantiatedIndex();
        for (int i = 0; i < 55; ++i) {
            index.addBlockInfo(*TallyDataSenderBlockInfo::initWithData(bytes("b" + std::to_string(i))), key);
        }
    }
    const auto oldest = TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(key).front();

    // A start keeps the newest fifty, and so does every report after it.
    start();
    ASSERT_EQ(storedBlocks(), 50u);
    EXPECT_FALSE(pf::FileUtil::fileExists(oldest.path()));
    send(bytes("newest"));
    std::vector<TallyDataSenderBlockInfo> stored;
    queue_->sync([&] { stored = sender_->notSentBlocks(); });
    ASSERT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored.front().data(), bytes("b6"));
    EXPECT_EQ(stored.back().data(), bytes("newest"));
    EXPECT_EQ(TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(key).size(), 50u);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TallyDataSenderTest, AServerOfAnUntrustedAuthorityGetsNoReport) {
    pf::HttpClient untrusting;  // the system's anchors only
    TallyHttpAsyncTask::setHttpClient(&untrusting);
    start();
    send(bytes("secret"));
    ASSERT_TRUE(idleWith(1));
    EXPECT_TRUE(server_.requests().empty());
    const auto error = TallyNetworkUtil::lastNetworkOperationError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), pf::HttpClient::kErrorDomain);
    EXPECT_EQ(error->code(), 60);
    queue_->sync([this] { sender_.reset(); });
    TallyHttpAsyncTask::setHttpClient(&client_);
}

TEST_F(TallyDataSenderTest, ARedirectedUploadIsNotFollowedAndKeepsItsBlock) {
    struct Case {
        int status;
        std::string target;
    };
    // Another host name for the same server: the body would leave for a host the app was not
    // given. The same host: a 301, 302 or 303 would send the upload on as a GET without its
    // body, answered 200.
    const std::string otherHost = "https://localhost:" + std::to_string(server_.httpsPort()) + "/elsewhere";
    const std::string sameHost = server_.url("/elsewhere");
    server_.route("/elsewhere", {{}});
    for (const auto& c : std::vector<Case>{{302, otherHost}, {307, otherHost}, {308, otherHost}, {301, sameHost},
                                           {302, sameHost}, {303, sameHost}, {307, sameHost}}) {
        const auto name = std::to_string(c.status) + " to " + c.target;
        server_.route("/report", {{{"status", c.status}, {"redirect", c.target}}});
        start();
        const std::size_t stored = storedBlocks();
        send(bytes("moved " + name));
        ASSERT_TRUE(idleWith(stored + 1)) << name;
        EXPECT_TRUE(server_.requests("/elsewhere").empty()) << name;
        queue_->sync([this] { sender_.reset(); });
    }
}

TEST_F(TallyDataSenderTest, CookieAnswersAreReadUpToTheFirstMalformedEntry) {
    using Cookies = TallyGlobalVariableStorage::CookieMap;
    struct Case {
        const char* name;
        pf::Data body;
        Cookies expected;
    };
    const Cookies old = {{bytes("old"), bytes("1")}};
    const std::vector<Case> cases = {
        {"two cookies", chunk(286, {0, 2, 0, 1, 'a', 0, 1, 'x', 0, 2, 'b', 'b', 0, 0}),
         {{bytes("old"), bytes("1")}, {bytes("a"), bytes("x")}}},
        {"empty value removes", chunk(286, {0, 1, 0, 3, 'o', 'l', 'd', 0, 0}), {}},
        {"count two, one entry", chunk(286, {0, 2, 0, 1, 'a', 0, 1, 'x'}),
         {{bytes("old"), bytes("1")}, {bytes("a"), bytes("x")}}},
        {"key runs past the end", chunk(286, {0, 1, 0x7F, 0xFF, 'a'}), old},
        {"length 0x8000", chunk(286, {0, 1, 0x80, 0x00, 'a', 0, 1, 'x'}), old},
        {"key of 0x8000 bytes, all there", cookieChunk({{std::string(0x8000, 'k'), "x"}, {"a", "x"}}), old},
        {"value of 0x8000 bytes, all there", cookieChunk({{"k", std::string(0x8000, 'v')}, {"a", "x"}}), old},
        {"value runs past the end", chunk(286, {0, 1, 0, 1, 'a', 0, 9, 'x'}), old},
        {"negative count", chunk(286, {0xFF, 0xFF, 0, 1, 'a', 0, 1, 'x'}), old},
        {"count cut short", chunk(286, {0}), old},
        {"other chunk type", chunk(287, {0, 1, 0, 1, 'a', 0, 1, 'x'}), old},
        {"one byte", {0x01}, old},
        {"empty body clears", {}, {}},
    };
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    for (const auto& c : cases) {
        settings->clearCookies();
        settings->updateIfChangedCookieValue(bytes("1"), bytes("old"));
        TallyDataSender::parseResponse(c.body);
        EXPECT_EQ(settings->persistentCookiesMap(), c.expected) << c.name;
    }

    pf::test::LogCapture log;
    TallyUtil::setLogLevel(2);
    TallyDataSender::parseResponse(chunk(286, {0, 2, 0, 1, 'a', 0, 1, 'x'}));
    TallyUtil::setLogLevel(1);
    EXPECT_TRUE(log.contains("Unable to read all cookies from response, number read 1"));
}

TEST_F(TallyDataSenderTest, ServerCookiesAreKeptAcrossProcessesAndFullMapsRefuseNewKeys) {
    // A well-formed answer, then a hostile one: it claims three entries, the second of which
    // runs far past the end; the upload still counts as answered.
    struct Case {
        const char* name;
        pf::Data body;
        TallyGlobalVariableStorage::CookieMap expected;
    };
    const std::vector<Case> cases = {
        {"well-formed", chunk(286, {0, 1, 0, 3, 's', 'i', 'd', 0, 2, '4', '2'}), {{bytes("sid"), bytes("42")}}},
        {"hostile", chunk(286, {0, 3, 0, 1, 'k', 0, 1, 'v', 0x7F, 0xF0, 'x', 0xFF, 0xFF}),
         {{bytes("sid"), bytes("42")}, {bytes("k"), bytes("v")}}},
    };
    for (const auto& c : cases) {
        server_.route("/report", {{{"base64", pf::test::base64(c.body)}}});
        start();
        const std::size_t before = server_.requests().size();
        send(bytes(std::string("with cookie answer ") + c.name));
        ASSERT_TRUE(settled(before + 1, 0)) << c.name;
        queue_->sync([this] { sender_.reset(); });
        TallyGlobalVariableStorage::cleanup();
        TallyGlobalVariableStorage::sharedInstance()->setApiKey(kKey);  // reads the maps from disk
        EXPECT_EQ(TallyGlobalVariableStorage::sharedInstance()->persistentCookiesMap(), c.expected) << c.name;
    }

    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    for (std::size_t i = settings->persistentCookiesMap().size(); i < 1000; ++i) {
        EXPECT_TRUE(settings->updateIfChangedCookieValue(bytes("v"), bytes(std::to_string(i))));
    }
    EXPECT_FALSE(settings->updateIfChangedCookieValue(bytes("v"), bytes("one more")));
    EXPECT_FALSE(settings->updateIfChangedCookieValue(bytes("42"), bytes("sid")));
    EXPECT_TRUE(settings->updateIfChangedCookieValue(bytes("43"), bytes("sid")));
}

// Each cookie may be near 32 KiB and a report carries them all: the map holds at most
// kMaxCookieBytes, from the server's answers and from the stored file alike.
TEST_F(TallyDataSenderTest, CookiesAreHeldWithinAByteBound) {
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    const std::string big(30000, 'v');
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 40; ++i) many.emplace_back(std::to_string(i), big);
    settings->clearCookies();
    TallyDataSender::parseResponse(cookieChunk(many));
    using Cookies = TallyGlobalVariableStorage::CookieMap;
    const Cookies two = {{bytes("0"), bytes(big)}, {bytes("1"), bytes(big)}};
    EXPECT_EQ(settings->persistentCookiesMap(), two);

    // A change past the bound keeps the old value; what fits still goes in.
    EXPECT_FALSE(settings->updateIfChangedCookieValue(bytes(big + std::string(6000, 'w')), bytes("0")));
    EXPECT_TRUE(settings->updateIfChangedCookieValue(bytes("1"), bytes("s")));
    EXPECT_TRUE(settings->updateIfChangedCookieValue(bytes(""), bytes("1")));
    EXPECT_TRUE(settings->updateIfChangedCookieValue(bytes(big + "w"), bytes("2")));
    const Cookies changed = {{bytes("0"), bytes(big)}, {bytes("2"), bytes(big + "w")}, {bytes("s"), bytes("1")}};
    EXPECT_EQ(settings->persistentCookiesMap(), changed);
    EXPECT_LE(cookieBytes(changed), TallyGlobalVariableStorage::kMaxCookieBytes);

    // A file stored past the bound loads within it, the entries that fit kept.
    pf::Array stored;
    for (const auto& [key, value] : many) stored.push_back(pf::Array{bytes(key), bytes(value)});
    ASSERT_TRUE(TallyArchive::archiveToFile(stored, settings->persistentCookiesFilePath()));
    TallyGlobalVariableStorage::cleanup();
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kKey);
    EXPECT_EQ(TallyGlobalVariableStorage::sharedInstance()->persistentCookiesMap(), two);
}

// The keys a session's answers removed are kept out of a late answer to an earlier session;
// a server removing ever new keys must not grow those notes past the map's own bounds, so from
// there every removal counts as a clearing and a late answer adds nothing.
TEST_F(TallyDataSenderTest, RemovedCookiesAreNotedWithinTheMapsBounds) {
    const struct {
        const char* name;
        std::size_t keys;
        std::size_t keyBytes;
    } cases[] = {
        {"as many keys as the map holds", TallyGlobalVariableStorage::kMaxCookies, 8},
        {"as many bytes as the map holds", 2, TallyGlobalVariableStorage::kMaxCookieBytes / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallyGlobalVariableStorage::cleanup();
        const auto settings = TallyGlobalVariableStorage::sharedInstance();
        const auto key = [&c](std::size_t i) {
            std::string text = std::to_string(i);
            return bytes(text + std::string(c.keyBytes - text.size(), 'k'));
        };
        for (std::size_t i = 0; i < c.keys; ++i) {
            ASSERT_TRUE(settings->updateIfChangedCookieValue({}, key(i)));
        }
        EXPECT_FALSE(settings->addCookieIfAbsent(bytes("1"), key(0))) << "removed";
        EXPECT_FALSE(settings->addCookieIfAbsent(bytes("1"), key(c.keys - 1))) << "removed";
        EXPECT_TRUE(settings->addCookieIfAbsent(bytes("1"), bytes("never removed")));

        ASSERT_TRUE(settings->updateIfChangedCookieValue({}, key(c.keys)));
        EXPECT_FALSE(settings->addCookieIfAbsent(bytes("1"), bytes("new after the bound")));
        EXPECT_EQ(settings->persistentCookiesMap().size(), 1u);
    }
}

TEST_F(TallyDataSenderTest, StartTidiesOrphansOtherKeysAndTheOldestBeyondFifty) {
    const std::string dir = TallyUtil::filePathDirectory();
    // Blocks of another key, and one left behind by an index that can no longer be read.
    {
        auto other = TallyDataSenderIndex::instantiatedIndex();
        other.addBlockInfo(*TallyDataSenderBlockInfo::initWithData(bytes("other key")), TallyDataSender::dataKey("OTHER"));
    }
    const auto orphan = *TallyDataSenderBlockInfo::initWithData(bytes("orphan"));
    const std::string unrelated = dir + "/notes.txt";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(unrelated, bytes("keep")));
    {
        auto index = TallyDataSenderIndex::instantiatedIndex();
        for (int i = 0; i < 60; ++i) {
            index.addBlockInfo(*TallyDataSenderBlockInfo::initWithData(bytes("b" + std::to_string(i))),
                               TallyDataSender::dataKey(kKey));
        }
        EXPECT_TRUE(index.discardOutdatedBlocksForDataKey(TallyDataSender::dataKey(kKey)));
        const auto kept = index.notSentBlocksForDataKey(TallyDataSender::dataKey(kKey));
        ASSERT_EQ(kept.size(), 50u);
        EXPECT_EQ(kept.front().data(), bytes("b10"));
        EXPECT_FALSE(index.discardOutdatedBlocksForDataKey(TallyDataSender::dataKey(kKey)));
    }
    auto index = TallyDataSenderIndex::instantiatedIndex();
    index.setupForCurrentDataKey(TallyDataSender::dataKey(kKey));
    EXPECT_FALSE(pf::FileUtil::fileExists(orphan.path()));
    EXPECT_TRUE(pf::FileUtil::fileExists(unrelated));
    const auto names = *pf::FileUtil::contentsOfDirectory(dir);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.size() == 36; }), 50);
    EXPECT_TRUE(TallyDataSenderIndex::instantiatedIndex().notSentBlocksForDataKey(TallyDataSender::dataKey("OTHER")).empty());

    // An unreadable index starts empty, and its block files go at the next start.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(dir + "/" + TallyDataSenderIndex::kFileName, bytes("garbage")));
    auto fresh = TallyDataSenderIndex::instantiatedIndex();
    EXPECT_TRUE(fresh.notSentBlocksForDataKey(TallyDataSender::dataKey(kKey)).empty());
    fresh.setupForCurrentDataKey(TallyDataSender::dataKey(kKey));
    const auto after = *pf::FileUtil::contentsOfDirectory(dir);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& n) { return n.size() == 36; }), 0);
}

// A block the stored index does not name goes as an orphan at the next start: a report whose
// index write failed is not stored, and its sessions must stay with the session.
TEST_F(TallyDataSenderTest, AReportWhoseIndexCannotBeWrittenLeavesItsSessionsStored) {
    TallyNetworkUtil::cleanup();  // no server: a stored report waits
    start();
    const std::string dir = TallyUtil::filePathDirectory();
    const std::string indexPath = dir + "/" + TallyDataSenderIndex::kFileName;
    const auto blockFiles = [&] {
        const auto names = *pf::FileUtil::contentsOfDirectory(dir);
        return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.size() == 36; });
    };
    struct Case {
        const char* name;
        std::function<void(TallySession&)> handOver;
        std::size_t storedAfter;
        bool currentFileAfter;
    };
    const std::vector<Case> cases = {
        {"ended with reports on close", [](TallySession& s) { s.endSession(); }, 1, false},
        {"paused with reports on pause",
         [](TallySession& s) {
             s.setSessionReportsOnPauseEnabled(true);
             s.pauseSession();
         },
         0, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        pf::FileUtil::removeItem(indexPath);
        ASSERT_TRUE(pf::FileUtil::createDirectory(indexPath)) << c.name;  // in the index write's way
        queue_->sync([&] {
            auto session = TallySession::sessionWithApiKey(kKey, pf::Clock::now(), sender_);
            session->recordEvent(c.name, {});
            c.handOver(*session);
        });
        EXPECT_EQ(TallySession::savedSessions(kKey).size(), c.storedAfter) << c.name;
        EXPECT_EQ(pf::FileUtil::fileExists(TallySession::currentSessionFilePath(kKey)), c.currentFileAfter) << c.name;
        EXPECT_EQ(storedBlocks(), i) << c.name;
        EXPECT_EQ(blockFiles(), static_cast<std::ptrdiff_t>(i)) << c.name;

        // With the way clear, the next start's report carries the session.
        ASSERT_TRUE(pf::FileUtil::removeItem(indexPath)) << c.name;
        queue_->sync([&] {
            auto next = TallySession::sessionWithApiKey(kKey, pf::Clock::now(), sender_);
            next->sendSessionsToServerForCreateSession();
        });
        pf::FileUtil::removeItem(TallySession::currentSessionFilePath(kKey));  // no former session for the next case
        EXPECT_TRUE(TallySession::savedSessions(kKey).empty()) << c.name;
        std::vector<TallyDataSenderBlockInfo> blocks;
        queue_->sync([&] { blocks = sender_->notSentBlocks(); });
        ASSERT_EQ(blocks.size(), i + 1) << c.name;
        const auto report = pf::test::decodeTallyReport(*blocks.back().data());
        ASSERT_TRUE(report) << c.name;
        const auto& sessions = *(*report)["sessions"].asArray();
        ASSERT_EQ(sessions.size(), 1u) << c.name;
        EXPECT_EQ(sessions[0]["events"].at(0)["name"], pf::Value(c.name));
    }
}

// A process ended inside an atomic write leaves the write's temporary file; every launch
// stores blocks under new names, so nothing else would ever take those away.
TEST_F(TallyDataSenderTest, StartRemovesWhatInterruptedWritesLeft) {
    const std::string dir = TallyUtil::filePathDirectory();
    const auto kept = *TallyDataSenderBlockInfo::initWithData(bytes("kept"));
    TallyDataSenderIndex::instantiatedIndex().addBlockInfo(kept, TallyDataSender::dataKey(kKey));
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    const auto temporaryOf = [](const std::string& path) {
        const auto slash = path.find_last_of('/');
        return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".Ab12Cd";
    };
    const std::vector<std::string> interrupted = {
        dir + "/." + TallyUtil::generateCFUUID() + ".Ab12Cd",
        dir + "/." + kept.identifier + ".x9Y8z7",
        temporaryOf(dir + "/" + TallyDataSenderIndex::kFileName),
        temporaryOf(TallySession::currentSessionFilePath(kKey)),
        temporaryOf(TallySession::sessionsFilePath(kKey)),
        temporaryOf(settings->persistentGlobalsFilePath()),
        temporaryOf(settings->persistentCookiesFilePath()),
    };
    // Names that only resemble a temporary file are not ours to remove.
    const std::vector<std::string> others = {
        dir + "/." + TallyUtil::generateCFUUID() + ".Ab12C",
        dir + "/." + TallyUtil::generateCFUUID() + ".Ab-2Cd",
        dir + "/notes.txt",
        temporaryOf(dir + "/notes.txt"),
    };
    for (const auto& path : interrupted) ASSERT_TRUE(pf::FileUtil::writeAtomically(path, bytes("partial"))) << path;
    for (const auto& path : others) ASSERT_TRUE(pf::FileUtil::writeAtomically(path, bytes("keep"))) << path;
    server_.route("/report", {{{"status", 500}}});
    start();
    for (const auto& path : interrupted) EXPECT_FALSE(pf::FileUtil::fileExists(path)) << path;
    for (const auto& path : others) EXPECT_TRUE(pf::FileUtil::fileExists(path)) << path;
    EXPECT_EQ(kept.data(), bytes("kept"));
    ASSERT_TRUE(idleWith(1));
}

// A shutdown followed at once by a new session: the answer to the former sender's upload comes
// once the new sender has stored a report. Written from the former's view, the index would
// lose that report and name again the one the server has.
TEST_F(TallyDataSenderTest, ALateAnswerToAFormerSenderLeavesTheNewSendersReports) {
    std::promise<void> release;
    ASSERT_TRUE(startFormerSenderAwaitingItsAnswer(release));

    TallyNetworkUtil::cleanup();  // no server: the new sender's report waits
    const auto newQueue = pf::DispatchQueue::create("tally.test.session.new");
    std::shared_ptr<TallyDataSender> newer;
    newQueue->sync([&] {
        newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey);
        EXPECT_TRUE(newer->sendSessionsData(bytes("new")));
    });
    release.set_value();
    ASSERT_TRUE(idleWith(0));

    // The next start sends what waits, each report once.
    newQueue->sync([&] { newer.reset(); });
    TallyNetworkUtil::setServerURL(server_.url("/report"));
    newQueue->sync([&] { newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey); });
    EXPECT_TRUE(pf::test::pumpUntil(
        [&] {
            std::size_t waiting = 1;
            newQueue->sync([&] { waiting = newer->runningTaskCount() + newer->notSentBlocks().size(); });
            return waiting == 0;
        },
        test::kServerWait));
    EXPECT_EQ(bodies(), (std::vector<std::string>{"former", "new"}));
    newQueue->sync([&] { newer.reset(); });
}

// The first answer the server ever gives may come to a former sender once a new one has
// taken the index over. That an answer came is never taken back: the new sender reports it,
// and so does the next launch, whether or not the new sender writes its index again.
TEST_F(TallyDataSenderTest, AnAnswerToAFormerSenderIsKeptByTheNewOneAndTheNextLaunch) {
    for (const bool newerWritesAfter : {false, true}) {
        SCOPED_TRACE(newerWritesAfter ? "the new sender stores a report after" : "the new sender writes nothing after");
        TallyNetworkUtil::setServerURL(server_.url("/report"));
        std::promise<void> release;
        ASSERT_TRUE(startFormerSenderAwaitingItsAnswer(release));

        TallyNetworkUtil::cleanup();  // no server: what the new sender stores waits
        const auto newQueue = pf::DispatchQueue::create("tally.test.session.new");
        std::shared_ptr<TallyDataSender> newer;
        bool answered = true;
        newQueue->sync([&] {
            newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey);
            answered = newer->everSentReportSuccessfully();
        });
        ASSERT_FALSE(answered);
        release.set_value();
        ASSERT_TRUE(idleWith(0));
        newQueue->sync([&] {
            if (newerWritesAfter) {
                EXPECT_TRUE(newer->sendSessionsData(bytes("new")));
            }
            answered = newer->everSentReportSuccessfully();
            newer.reset();
        });
        EXPECT_TRUE(answered) << "the new sender";
        queue_->sync([this] { sender_.reset(); });

        newQueue->sync([&] {
            newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey);
            answered = newer->everSentReportSuccessfully();
            newer.reset();
        });
        EXPECT_TRUE(answered) << "the next launch";
        ASSERT_TRUE(pf::FileUtil::removeItem(TallyUtil::filePathDirectory() + "/" + TallyDataSenderIndex::kFileName));
    }
}

// A shutdown followed at once by a new start: an answer setting a cookie comes to the former
// sender once the new one is at work. The settings' maps on disk are the new session's to write,
// in its queue's order: saved from the former's queue, an older view of them could land over a
// newer save. The cookie still goes in beside the new session's, and reaches the disk.
TEST_F(TallyDataSenderTest, ALateAnswerToAFormerSenderHasItsCookiesSavedByTheNewOne) {
    using Cookies = TallyGlobalVariableStorage::CookieMap;
    server_.route("/report", {{{"base64", pf::test::base64(cookieChunk({{"late", "1"}}))}}});
    std::promise<void> release;
    ASSERT_TRUE(startFormerSenderAwaitingItsAnswer(release));

    TallyNetworkUtil::cleanup();  // no server: the new sender sends nothing again
    TallyGlobalVariableStorage::cleanup();
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey(kKey);
    const auto newQueue = pf::DispatchQueue::create("tally.test.session.new");
    std::shared_ptr<TallyDataSender> newer;
    newQueue->sync([&] { newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey); });
    // The new session at work, a cookie of its own taken in and not yet saved.
    std::promise<void> releaseNew;
    newQueue->async([gate = releaseNew.get_future().share()] { gate.wait(); });
    ASSERT_TRUE(settings->updateIfChangedCookieValue(bytes("2"), bytes("own")));
    const auto stored = pf::FileUtil::readFile(settings->persistentCookiesFilePath());
    ASSERT_TRUE(stored);

    release.set_value();
    ASSERT_TRUE(idleWith(0));
    EXPECT_EQ(pf::FileUtil::readFile(settings->persistentCookiesFilePath()), stored) << "written from the former's queue";
    const Cookies both = {{bytes("late"), bytes("1")}, {bytes("own"), bytes("2")}};
    EXPECT_EQ(settings->persistentCookiesMap(), both);

    releaseNew.set_value();
    newQueue->sync([&] { newer.reset(); });
    TallyGlobalVariableStorage::cleanup();
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kKey);  // the next launch reads the disk
    EXPECT_EQ(TallyGlobalVariableStorage::sharedInstance()->persistentCookiesMap(), both);
}

// A late answer that comes to a former sender once a new session holds cookies of its own answers
// an upload older than those. One with no cookies, which clears the map, leaves them; one setting
// cookies adds the keys the map lacks, but a key the new session holds keeps its value and is not
// removed, and a key its own answers removed (or all, once one cleared the map) stays out. The
// sender still at work takes its answer as it is.
TEST_F(TallyDataSenderTest, ALateAnswerToAFormerSenderKeepsTheNewSessionsCookies) {
    using Cookies = TallyGlobalVariableStorage::CookieMap;
    const Cookies held = {{bytes("own"), bytes("new")}, {bytes("kept"), bytes("new")}};
    Cookies heldAndLate = held;
    heldAndLate.emplace(bytes("late"), bytes("1"));
    const struct {
        const char* name;
        pf::Data answer;
        bool newSessionCleared;  // an answer of its own with no cookies came before it took `held`
        const char* newSessionRemoved;  // a key an answer of its own removed, or none
        Cookies superseded;  // what the map holds once a new session is at work
        Cookies atWork;      // once the sender's own session is
    } cases[] = {
        {"no cookies", {}, false, nullptr, held, {}},
        {"cookies", cookieChunk({{"own", "old"}, {"kept", ""}, {"late", "1"}}), false, nullptr,
         {{bytes("own"), bytes("new")}, {bytes("kept"), bytes("new")}, {bytes("late"), bytes("1")}},
         {{bytes("own"), bytes("old")}, {bytes("late"), bytes("1")}}},
        {"a cookie the new session removed", cookieChunk({{"gone", "old"}, {"late", "1"}}), false, "gone", heldAndLate,
         {{bytes("own"), bytes("new")}, {bytes("kept"), bytes("new")}, {bytes("gone"), bytes("old")}, {bytes("late"), bytes("1")}}},
        {"cookies once the new session cleared the map", cookieChunk({{"late", "1"}}), true, nullptr, held, heldAndLate},
    };
    for (const auto& c : cases) {
        for (const bool superseded : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (superseded ? ", a new session at work" : ", its own session"));
            TallyNetworkUtil::setServerURL(server_.url("/report"));
            server_.route("/report", {{{"base64", pf::test::base64(c.answer)}}});
            std::promise<void> release;
            ASSERT_TRUE(startFormerSenderAwaitingItsAnswer(release));

            const auto newQueue = pf::DispatchQueue::create("tally.test.session.new");
            std::shared_ptr<TallyDataSender> newer;
            if (superseded) {
                TallyNetworkUtil::cleanup();  // no server: the new sender sends nothing again
                // The new session starts from no cookies at all, without clearing any.
                ASSERT_TRUE(pf::FileUtil::removeItem(TallyGlobalVariableStorage::sharedInstance()->persistentCookiesFilePath()));
                TallyGlobalVariableStorage::cleanup();
                TallyGlobalVariableStorage::sharedInstance()->setApiKey(kKey);
                newQueue->sync([&] { newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey); });
            }
            const auto settings = TallyGlobalVariableStorage::sharedInstance();
            if (!superseded || c.newSessionCleared) settings->clearCookies();
            ASSERT_TRUE(settings->persistentCookiesMap().empty());
            for (const auto& [key, value] : held) {
                ASSERT_TRUE(settings->updateIfChangedCookieValue(value, key));
            }
            if (c.newSessionRemoved) {
                ASSERT_TRUE(settings->updateIfChangedCookieValue({}, bytes(c.newSessionRemoved)));
            }

            release.set_value();
            ASSERT_TRUE(idleWith(0));
            EXPECT_EQ(settings->persistentCookiesMap(), superseded ? c.superseded : c.atWork);
            newQueue->sync([&] { newer.reset(); });
            queue_->sync([this] { sender_.reset(); });
        }
    }
}

// The network returning while a former sender is still alive: the reports it knows are the new
// sender's to send. Sent by both, each would reach the server twice.
TEST_F(TallyDataSenderTest, AFormerSenderLeavesTheStoredReportsToTheNewOne) {
    server_.route("/report", {{{"status", 500}}});
    start();
    send(bytes("waiting"));
    ASSERT_TRUE(idleWith(1));
    const auto newQueue = pf::DispatchQueue::create("tally.test.session.new");
    std::shared_ptr<TallyDataSender> newer;
    newQueue->sync([&] { newer = TallyDataSender::setupInstanceWithQueue(newQueue, kKey); });
    const auto newerIdleWith = [&](std::size_t blocks) {
        return pf::test::pumpUntil(
            [&] {
                std::size_t uploads = 1, stored = 0;
                newQueue->sync([&] {
                    uploads = newer->runningTaskCount();
                    stored = newer->notSentBlocks().size();
                });
                return uploads == 0 && stored == blocks;
            },
            test::kServerWait);
    };
    ASSERT_TRUE(newerIdleWith(1));  // its own try at the start failed too

    server_.route("/report", {{}});
    const std::size_t before = server_.requests().size();
    pf::NotificationCenter::defaultCenter().post(TallyNetworkUtil::kNetworkStatusChangedNotification);
    queue_->sync([] {});
    ASSERT_TRUE(newerIdleWith(0));
    ASSERT_TRUE(pf::test::pumpUntil([&] { return running() == 0; }, test::kServerWait));
    const auto sent = bodies();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
              std::vector<std::string>{"waiting"});
    newQueue->sync([&] { newer.reset(); });
}

} // namespace
} // namespace tally
