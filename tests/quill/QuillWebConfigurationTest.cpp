/*
 * Tests configuration lookups against a compiled-in document, a cache file on disk and downloads
 * from a local HTTPS server. The fixture puts the service URL and the permitted connections host
 * into the process-wide main bundle; a test then writes the cache and date files, sets the
 * server's answers and runs a refresh. The documents made here carry a marker density for platform
 * Test1,1, so one lookup tells which document applies. The compiled-in document has version 8 and
 * no such entry, so there 131.958 means that neither cache nor download was applied. A refresh
 * reports through the run loop, which has to be pumped before results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/Bundle.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "quill/QuillConfigurationDocument.h"
#include "quill/QuillWebBasedConfiguration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReportServer.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

// The configuration appends this path to the service URL from the bundle. Answers are routed and
// requests looked up under the same string, so a changed path shows up as a request that never
// arrives.
constexpr const char* kConfigPath = "/pellmark-sdk/updates/config.json";

TEST(QuillWebBasedConfiguration, CompiledInLookupsByDeviceAndPenModel) {
    pf::test::TempHome home;
    auto configuration = std::make_shared<QuillWebBasedConfiguration>();
    struct Case {
        std::uint32_t model;
        const char* platform;
        std::uint32_t transmitterPower, secondTransmitter, receiverGain;
        std::size_t bandEdges;  // 0: no band configuration; 1: an empty one
        double lastEdge;
    };
    // Model 3 on iPad3,1 and model 2 on iPad5,3 have no entry and show the fallback: power 1,
    // second transmitter 0, gain 1 and a nil band. The last row shows that the platform must match
    // exactly, since a trailing space is enough to lose the entry. Model 5 on iPhone4,1 does have
    // an entry, whose band dictionary is empty.
    const Case cases[] = {
        {3, "iPad5,3", 0, 0, 1, 40, 1024.0},  {4, "iPad5,4", 1, 0, 0, 40, 1024.0}, {7, "iPad3,6", 1, 1, 0, 41, 1024.0},
        {5, "iPad4,7", 0, 0, 1, 32, 1024.0},  {6, "iPhone6,2", 0, 0, 1, 20, 568.0}, {3, "iPhone7,1", 0, 0, 1, 28, 736.0},
        {5, "iPhone4,1", 0, 0, 1, 1, 0.0},    {3, "iPad3,1", 1, 0, 1, 0, 0.0},     {2, "iPad5,3", 1, 0, 1, 0, 0.0},
        {3, "iPad5,3 ", 1, 0, 1, 0, 0.0},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.model) + " on " + c.platform;
        EXPECT_EQ(configuration->transmitterPowerForQuillModel(c.model, c.platform), c.transmitterPower) << name;
        EXPECT_EQ(configuration->secondTransmitterEnabledForQuillModel(c.model, c.platform), c.secondTransmitter) << name;
        EXPECT_EQ(configuration->receiverGainForQuillModel(c.model, c.platform), c.receiverGain) << name;
        const pf::Value band = configuration->bandConfigurationForQuillModel(c.model, c.platform);
        if (c.bandEdges == 0) {
            EXPECT_TRUE(band.isNil()) << name;
        } else if (c.bandEdges == 1) {
            // An ASSERT leaves the whole test, not just this row, because the next line
            // dereferences the pointer.
            ASSERT_NE(band.asDictionary(), nullptr) << name;
            EXPECT_TRUE(band.asDictionary()->empty()) << name;
        } else {
            const auto* edges = band["b"].asArray();
            ASSERT_NE(edges, nullptr) << name;
            EXPECT_EQ(edges->size(), c.bandEdges) << name;
            EXPECT_EQ(edges->back().realValue(), c.lastEdge) << name;
        }
    }
    EXPECT_EQ(configuration->bandConfigurationForQuillModel(6, "iPhone5,2")["b"].asArray()->at(1).realValue(), 28.0);
    EXPECT_EQ(configuration->bandConfigurationForQuillModel(3, "iPad5,3")["soLandscapeRightNegative"].realValue(), -1.0);
    // Watch1,1 has no density of its own and gets the default, which equals that of iPad5,3. The
    // doubles are compared exactly, so a lookup that converted or rounded the stored number would
    // fail.
    const std::vector<std::pair<const char*, double>> densities = {
        {"iPad5,3", 131.958}, {"iPad2,6", 163.057}, {"iPhone7,1", 153.536}, {"Watch1,1", 131.958}};
    for (const auto& [platform, density] : densities) {
        EXPECT_EQ(configuration->pointsPerInchForPlatform(platform), density) << platform;
    }
    // The compiled-in document passes its own checks.
    EXPECT_EQ(QuillConfigurationDocument::fault(QuillWebBasedConfiguration::internalBandConfigurationDictionary(),
                                                QuillWebBasedConfiguration::connectionsHost()),
              std::nullopt);
}

class QuillWebConfigurationTest : public ::testing::Test {
protected:
    // The members already exist when this body runs, so the configuration was built before the
    // bundle names a service. The tests therefore depend on the service URL being read at refresh
    // time, not at construction.
    QuillWebConfigurationTest() {
        client.setTrustAnchorFile(server.caFile());
        pointAt(server.url(""));
    }
    // The main bundle belongs to the process, not to the fixture, so it is put back for the tests
    // that follow.
    ~QuillWebConfigurationTest() override { pf::Bundle::setMainBundle(nullptr); }

    void pointAt(const std::string& serviceURL) {
        pf::Dictionary info;
        info[QuillWebBasedConfiguration::kServiceURLInfoKey] = serviceURL;
        info[QuillWebBasedConfiguration::kConnectionsHostInfoKey] = "127.0.0.1";
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>("", info));
    }

    std::string eventsBase() const { return server.url("/events/"); }

    // A document whose marker entry tells which one was applied: its density is ten times its version.
    pf::Value document(std::int64_t version) const {
        // Version 9 gives a density of 90.0 and version 10 gives 100.0. No version used here
        // yields 131.958, so the marker cannot be mistaken for the default density.
        pf::Dictionary entry;
        entry["platforms"] = pf::Array{pf::Value("Test1,1")};
        entry["models"] = pf::Array{pf::Value(3)};
        entry["pointsPerInch"] = static_cast<double>(version) * 10.0;
        pf::Dictionary urls;
        urls[kQuillConnectionsURLKey] = eventsBase();
        pf::Dictionary root;
        root["version"] = version;
        root["urls"] = urls;
        root["data"] = pf::Array{pf::Value(entry)};
        return root;
    }
    std::string text(const pf::Value& value) const { return *pf::Json::serialize(value); }

    static std::string cacheFile() {
        return pf::Directories::cachesDirectory() + "/" + QuillWebBasedConfiguration::kConfigurationFileName;
    }
    static std::string lastModifiedFile() {
        return pf::Directories::cachesDirectory() + "/" + QuillWebBasedConfiguration::kLastModifiedFileName;
    }
    // The caches directory may not exist yet in a new home, so it is created first. ASSERT_TRUE
    // needs a function returning void, and its failure ends only this helper, not the calling
    // test.
    static void writeFile(const std::string& path, const std::string& contents) {
        pf::FileUtil::createDirectory(pf::Directories::cachesDirectory());
        ASSERT_TRUE(pf::FileUtil::writeAtomically(path, pf::dataFromString(contents)));
    }
    // A file that cannot be read gives nullopt, so a comparison with an expected nullopt checks
    // that no file was written.
    static std::optional<std::string> readFile(const std::string& path) {
        const auto data = pf::FileUtil::readFile(path);
        return data ? std::optional(pf::stringFromData(*data)) : std::nullopt;
    }
    // Reads the file itself rather than asking the configuration, so it proves what a later launch
    // would find. A missing file counts as version 0.
    static std::uint64_t cachedVersion() {
        const auto contents = readFile(cacheFile());
        return contents ? QuillConfigurationDocument::version(pf::Json::parse(*contents).value_or(pf::Value())) : 0;
    }

    // One refresh to its end; the URL table the success block got.
    std::optional<pf::Dictionary> refresh(QuillWebBasedConfiguration& configuration) {
        // Counts the calls as well as keeping the table, because the success block must run
        // exactly once per refresh, including those where the download fails.
        int calls = 0;
        std::optional<pf::Dictionary> urls;
        configuration.updateConfiguration("iPad5,3", "2.7", [&](const std::optional<pf::Dictionary>& table) {
            ++calls;
            urls = table;
        });
        EXPECT_TRUE(pf::test::runUntil([&] { return calls > 0; }, std::chrono::seconds(20)));
        // Drains what is still queued, so that a second call of the block would be counted before
        // the check below.
        while (pf::RunLoop::current().runOnce()) {}
        EXPECT_EQ(calls, 1);
        return urls;
    }

    // Declaration order matters: the temporary home comes first and goes last, so it outlives the
    // objects that use files, and the client has to exist before the configuration that receives
    // it.
    pf::test::TempHome home;
    pf::test::ReportServer server;
    pf::HttpClient client;
    std::shared_ptr<QuillWebBasedConfiguration> configuration = std::make_shared<QuillWebBasedConfiguration>(client);
};

TEST_F(QuillWebConfigurationTest, CacheScenarios) {
    // One row is the state of both files before a refresh, the server's answer, and the state
    // after it. In the optional fields nullopt means that the file is absent; a null logged text
    // skips the log check.
    struct Case {
        const char* name;
        std::optional<std::int64_t> cached;          // version in the cache file before
        std::optional<std::string> lastModified;     // in its file before
        pf::test::ReportServer::Answer answer;
        std::uint64_t versionAfter;                  // in the cache file after
        double density;                              // of the marker entry: which document applies
        std::optional<std::string> lastModifiedAfter;
        const char* logged;
    };
    const pf::Dictionary modified{{"Last-Modified", pf::Value("Tue, 01 Dec 2026 10:00:00 GMT")}};
    // The highest version wins among cache, compiled-in document and download. With 5 in the cache
    // and a 304, the compiled-in 8 replaces the cache file; a downloaded 9 loses to a cached 10.
    // The date follows its own rule: an equal download leaves version 9 in place but still stores
    // the new Last-Modified, while an answer without that header leaves the stored date as it was.
    const std::vector<Case> cases = {
        {"no cache, newer download", std::nullopt, std::nullopt,
         {{"json", document(9)}, {"headers", modified}}, 9, 90.0, "Tue, 01 Dec 2026 10:00:00 GMT",
         "updated configuration written to cache (9)"},
        {"cache older than the compiled-in one, 304", std::int64_t{5}, "Mon, 02 Nov 2026 08:00:00 GMT",
         {{"status", 304}}, 8, 131.958, "Mon, 02 Nov 2026 08:00:00 GMT", "No configuration updates available"},
        {"equal download", std::int64_t{9}, "Mon, 02 Nov 2026 08:00:00 GMT",
         {{"json", document(9)}, {"headers", modified}}, 9, 90.0, "Tue, 01 Dec 2026 10:00:00 GMT", nullptr},
        {"older download", std::int64_t{10}, std::nullopt, {{"json", document(9)}}, 10, 100.0, std::nullopt, nullptr},
        {"equal download without a date", std::int64_t{9}, "Mon, 02 Nov 2026 08:00:00 GMT", {{"json", document(9)}}, 9,
         90.0, "Mon, 02 Nov 2026 08:00:00 GMT", nullptr},
        {"newer download without a date", std::int64_t{9}, "Mon, 02 Nov 2026 08:00:00 GMT", {{"json", document(10)}},
         10, 100.0, "Mon, 02 Nov 2026 08:00:00 GMT", "updated configuration written to cache (10)"},
        {"server error", std::int64_t{10}, std::nullopt, {{"status", 500}}, 10, 100.0, std::nullopt,
         "Unable to grab new configuration data from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one home, so the files of the previous row have to go before this row's
        // are written.
        pf::FileUtil::removeItem(cacheFile());
        pf::FileUtil::removeItem(lastModifiedFile());
        if (c.cached) writeFile(cacheFile(), text(document(*c.cached)));
        if (c.lastModified) writeFile(lastModifiedFile(), *c.lastModified);
        server.route(kConfigPath, {c.answer});
        pf::test::LogCapture log;

        // A new object has applied nothing but the compiled-in document, so the density below
        // comes from this row's refresh alone.
        auto fresh = std::make_shared<QuillWebBasedConfiguration>(client);
        const auto urls = refresh(*fresh);
        const auto request = server.waitFor(kConfigPath);
        ASSERT_TRUE(request);
        EXPECT_EQ(pf::Value(*request)["scheme"], pf::Value("https"));
        // The query item joins the platform and SDK version that refresh() passes, separated by a
        // semicolon.
        EXPECT_EQ(pf::Value(*request)["queryItems"]["x-pellmark-sdkconfig"], pf::Value("iPad5,3;2.7"));
        // The stored date is sent back word for word. It goes out even when the cached version is
        // below the compiled-in one, as in the row with version 5.
        EXPECT_EQ(pf::Value(*request)["headers"]["if-modified-since"],
                  c.lastModified ? pf::Value(*c.lastModified) : pf::Value());

        EXPECT_EQ(cachedVersion(), c.versionAfter);
        EXPECT_EQ(fresh->pointsPerInchForPlatform("Test1,1"), c.density);
        EXPECT_EQ(readFile(lastModifiedFile()), c.lastModifiedAfter);
        ASSERT_TRUE(urls);
        // This density marks the compiled-in document, whose URL table names the public service.
        // In the other rows the table comes from document(), which points at the test server.
        if (c.density == 131.958) {
            EXPECT_EQ(pf::Value(*urls)[kQuillConnectionsURLKey], pf::Value("https://connections.pellmark.net/"));
        } else {
            EXPECT_EQ(pf::Value(*urls)[kQuillConnectionsURLKey], pf::Value(eventsBase()));
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
}

TEST_F(QuillWebConfigurationTest, AStoredDateWithoutItsDocumentAsksForTheWholeDocument) {
    // The server's answer to the stored date would be 304, keeping the compiled-in document.
    const std::string whole = text(document(11));
    struct Case {
        const char* name;
        std::optional<std::string> cache;
    };
    // Four ways for the cache to be useless while its date survives: no file, broken JSON, valid
    // JSON that is an array, and an object whose version is text and whose data is not an array.
    const std::vector<Case> cases = {
        {"cache removed", std::nullopt},
        {"cache cut short", whole.substr(0, whole.size() / 2)},
        {"cache not a document", "[11]"},
        {"cache of the wrong types", R"({"version":"11","data":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::FileUtil::removeItem(cacheFile());
        if (c.cache) writeFile(cacheFile(), *c.cache);
        writeFile(lastModifiedFile(), "Mon, 02 Nov 2026 08:00:00 GMT");
        // X-2 is not a date at all, which shows that the header is stored as opaque text and not
        // parsed.
        server.route(kConfigPath, {{{"json", document(11)}, {"headers", pf::Dictionary{{"Last-Modified", pf::Value("X-2")}}}}});

        auto fresh = std::make_shared<QuillWebBasedConfiguration>(client);
        refresh(*fresh);
        const auto request = server.waitFor(kConfigPath);
        ASSERT_TRUE(request);
        EXPECT_TRUE(pf::Value(*request)["headers"]["if-modified-since"].isNil());
        EXPECT_EQ(fresh->pointsPerInchForPlatform("Test1,1"), 110.0);
        EXPECT_EQ(cachedVersion(), 11u);
        EXPECT_EQ(readFile(lastModifiedFile()), "X-2");
    }
}

TEST_F(QuillWebConfigurationTest, HostileDocumentsAreRefusedAndTheCacheStays) {
    writeFile(cacheFile(), text(document(9)));
    const std::string kept = *readFile(cacheFile());
    // Starts from a valid document and lets the caller spoil one thing, so a refusal can be put
    // down to that change. Version 99 is above both the cached 9 and the compiled-in 8, so an
    // accepted document would show at once, as a density of 990.
    auto hostile = [&](auto change) {
        pf::Value doc = document(99);
        change(*doc.asDictionary());
        return doc;
    };
    // Returns a reference into the document being changed, so an edit through it lands in the
    // first data entry without copying back.
    auto entry = [](pf::Dictionary& root) -> pf::Dictionary& {
        return *root["data"].asArray()->front().asDictionary();
    };
    struct Case {
        const char* name;
        pf::test::ReportServer::Answer answer;
    };
    const std::vector<Case> cases = {
        {"events over http", {{"json", hostile([&](pf::Dictionary& r) {
             (*r["urls"].asDictionary())[kQuillConnectionsURLKey] = server.httpUrl("/events/");
         })}}},
        {"events to another host", {{"json", hostile([](pf::Dictionary& r) {
             (*r["urls"].asDictionary())[kQuillConnectionsURLKey] = "https://collector.example.test/";
         })}}},
        {"radio value out of range", {{"json", hostile([&](pf::Dictionary& r) { entry(r)["transmitterPower"] = 7; })}}},
        {"model codes as text", {{"json", hostile([&](pf::Dictionary& r) {
             entry(r)["models"] = pf::Array{pf::Value("3")};
         })}}},
        {"bands that fall", {{"json", hostile([&](pf::Dictionary& r) {
             pf::Dictionary band;
             // The edges have to rise; 20 after 30 breaks that.
             band["b"] = pf::Array{pf::Value(0.0), pf::Value(30.0), pf::Value(20.0)};
             entry(r)["configuration"] = band;
         })}}},
        {"absurd density", {{"json", hostile([&](pf::Dictionary& r) { entry(r)["pointsPerInch"] = 1e9; })}}},
        {"negative version", {{"json", hostile([](pf::Dictionary& r) { r["version"] = -1; })}}},
        {"not an object", {{"json", pf::Array{pf::Value(99)}}}},
        {"not JSON", {{"body", "version=99"}}},
        {"too large", {{"body", std::string(QuillConfigurationDocument::kMaxDocumentBytes + 1, ' ')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(kConfigPath, {c.answer});
        auto fresh = std::make_shared<QuillWebBasedConfiguration>(client);
        const auto urls = refresh(*fresh);
        ASSERT_TRUE(server.waitFor(kConfigPath));
        // The comparison is on the file's full text, so even rewriting the same version in another
        // form would fail.
        EXPECT_EQ(readFile(cacheFile()), kept);
        // A refused download does not stop the cache from being applied: 90.0 is the cached
        // version 9, not the compiled-in default.
        EXPECT_EQ(fresh->pointsPerInchForPlatform("Test1,1"), 90.0);
        ASSERT_TRUE(urls);
        EXPECT_EQ(pf::Value(*urls)[kQuillConnectionsURLKey], pf::Value(eventsBase()));
    }
}

TEST_F(QuillWebConfigurationTest, OnlyAVerifiedHttpsServiceIsAsked) {
    writeFile(cacheFile(), text(document(9)));
    // Version 12 would give 120.0, so an answer that got through would be visible in the density
    // as well as in the request list.
    server.route(kConfigPath, {{{"json", document(12)}}});

    pointAt(server.httpUrl(""));
    refresh(*configuration);
    EXPECT_EQ(configuration->pointsPerInchForPlatform("Test1,1"), 90.0);
    EXPECT_TRUE(server.requests(kConfigPath).empty()) << "plain http is never asked";

    pointAt(server.url(""));
    pf::HttpClient untrusting;  // the system's anchors: the test CA's certificate does not verify
    auto unverified = std::make_shared<QuillWebBasedConfiguration>(untrusting);
    refresh(*unverified);
    EXPECT_EQ(unverified->pointsPerInchForPlatform("Test1,1"), 90.0);
    // The TLS handshake fails before an HTTP request is sent, so the server records none.
    EXPECT_TRUE(server.requests(kConfigPath).empty());
    EXPECT_EQ(cachedVersion(), 9u);
}

TEST_F(QuillWebConfigurationTest, ARestartedSdkKeepsTheDownloadedDocument) {
    // The answers are served in order: the full document to the first refresh, 304 to the second.
    server.route(kConfigPath, {{{"json", document(11)}, {"headers", pf::Dictionary{{"Last-Modified", pf::Value("X-1")}}}},
                               {{"status", 304}}});
    refresh(*configuration);
    EXPECT_EQ(configuration->pointsPerInchForPlatform("Test1,1"), 110.0);
    // Drops the object that holds the document in memory, so whatever the next one knows has to
    // come from the files.
    configuration.reset();

    auto restarted = std::make_shared<QuillWebBasedConfiguration>(client);
    EXPECT_EQ(restarted->pointsPerInchForPlatform("Test1,1"), 131.958) << "the compiled-in entries until a refresh";
    refresh(*restarted);
    EXPECT_EQ(restarted->pointsPerInchForPlatform("Test1,1"), 110.0);
    const auto requests = server.requests(kConfigPath);
    // Guards the index below, which needs the second request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(pf::Value(requests[1])["headers"]["if-modified-since"], pf::Value("X-1"));
}

TEST_F(QuillWebConfigurationTest, LookupsOnAnotherThreadSeeWholeDocuments) {
    writeFile(cacheFile(), text(document(9)));
    // With a 304 nothing is downloaded, so a refresh only switches from the compiled-in document
    // to the cached one. That leaves two legal densities for the reader, 131.958 and 90.0;
    // anything else means it saw a mixture.
    server.route(kConfigPath, {{{"status", 304}}});
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const double density = configuration->pointsPerInchForPlatform("Test1,1");
            if (density != 90.0 && density != 131.958) ++torn;
        }
    });
    for (int i = 0; i < 5; ++i) refresh(*configuration);
    // Has to come before the join, because the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(configuration->pointsPerInchForPlatform("Test1,1"), 90.0);
}

}  // namespace
}  // namespace quill
