// The bounds of every list a server sends, through the real handler: the most items and the
// longest field a list takes, and what one more of either does; and, over a real loopback
// link, a list record of many megabytes that leaves the app answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/connection/HandlerFixture.h"
#include "tests/connection/TestServer.h"
#include "tests/support/LogCapture.h"

namespace trevlin::test {
namespace {

using Bounds = InboundList::Bounds;

// Item i's first sub-field: unique, `length` bytes long.
std::string unique(std::size_t i, std::size_t length) {
    std::string text = std::to_string(i) + "-";
    text.resize(std::max(length, text.size()), 'x');
    return text;
}

// `count` items made by `item`, the first with a field of `longest` bytes, the others short.
std::string list(std::size_t count, std::size_t longest, const std::function<std::string(std::string)>& item) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += '\x1d';
        text += item(unique(i, i == 0 ? longest : 8));
    }
    return text;
}

std::size_t countOf(const std::string& call, char c) { return static_cast<std::size_t>(std::count(call.begin(), call.end(), c)); }

class ListBoundsTest : public HandlerFixture {
protected:
    struct Kind {
        const char* name;
        Bounds bounds;
        // The whole record of a list of `count` items, the first with a field of `longest` bytes.
        std::function<std::string(std::size_t count, std::size_t longest)> record;
        // How many items the consumer got from the last record.
        std::function<std::size_t()> delivered;
    };

    std::string lastCall(std::string_view prefix) const {
        for (auto it = log.calls.rbegin(); it != log.calls.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) return *it;
        }
        return {};
    }

    std::vector<Kind> kinds() {
        using H = CorvaneProtocolHandler;
        auto& d = delegates;
        return {
            {"applications", H::kAppListBounds,
             [](std::size_t n, std::size_t l) {
                 return "APPLIST\x1e" + list(n, l, [](std::string key) { return "App\x1f" "1\x1f" + key + "\x1f" "7"; });
             },
             [d] { return d.launcher->lists.back().size(); }},
            {"windows", H::kAppWindowListBounds,
             [](std::size_t n, std::size_t l) {
                 return "APPWINDOWLIST\x1e" "0\x1e" + list(n, l, [](std::string title) { return title + "\x1f" "9"; });
             },
             [d] { return d.launcher->windowLists.back().windows.size(); }},
            {"managed programs", H::kManagedProgramListBounds,
             [](std::size_t n, std::size_t l) {
                 return "MANAGEDPROGRAMLIST\x1e" + list(n, l, [](std::string name) { return name + "\x1f" "about"; });
             },
             [d] { return d.main->programLists.back().size(); }},
            {"output devices", H::kOutputDeviceListBounds,
             [](std::size_t n, std::size_t l) {
                 return "OUTPUTDEVICELIST\x1e" + list(n, l, [](std::string name) { return name + "\x1f" "1"; });
             },
             [this] { return countOf(lastCall("outputDevices"), '|'); }},
            {"files", H::kFileListBounds,
             [](std::size_t n, std::size_t l) {
                 return "FILELIST\x1e/home\x1e" +
                        list(n, l, [](std::string name) { return name + "\x1f/home/f\x1f" "f.png\x1f" "0\x1f" "1"; });
             },
             [this] { return countOf(lastCall("fileList"), '|') - 1; }},
            {"slides", H::kSlideListBounds,
             [](std::size_t n, std::size_t l) {
                 std::size_t index = 0;
                 return "PRESENTATIONSLIDELIST\x1e" +
                        list(n, l, [&](std::string title) { return std::to_string(++index) + "\x1f" + title; });
             },
             [this] {
                 std::size_t titled = 0;
                 for (int n = 1; n <= PresentationDelegate::kMaxSlideCount + 1; ++n) titled += !handler->getTitleForSlide(n).empty();
                 return titled;
             }},
        };
    }
};

TEST_F(ListBoundsTest, EveryListTakesItsMostItemsAndLongestFieldsAndDropsOneMore) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        struct Case {
            std::size_t count, longest, delivered;
            bool logged;
        };
        const std::size_t most = kind.bounds.maxItems;
        const std::size_t longest = kind.bounds.maxFieldLength;
        const Case cases[] = {
            {most, 8, most, false},
            {most + 1, 8, most, true},
            {2, longest, 2, false},
            {2, longest + 1, 1, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.count) + " items, longest field " + std::to_string(c.longest));
            pf::test::LogCapture capture;
            // Slide titles are kept while a show runs: each case starts a fresh one.
            receive("PRESENTATIONSWITCHSLIDE|0|0");
            receive("PRESENTATIONSWITCHSLIDE|1|3");
            handler->processCommand(kind.record(c.count, c.longest));
            EXPECT_EQ(kind.delivered(), c.delivered);
            EXPECT_EQ(capture.contains(" list: "), c.logged);
        }
    }
}

// An application list of megabytes of entries in one record over a real link.
// The dock gets the capped list, and the record behind it is handled on the same link.
class LargeListOverLinkTest : public ClientFixture {
protected:
    std::shared_ptr<CorvaneProtocolHandler> corvane = std::make_shared<CorvaneProtocolHandler>();
    CallLog calls;
    std::shared_ptr<FakeLauncher> dock = std::make_shared<FakeLauncher>(calls);
};

TEST_F(LargeListOverLinkTest, AListOfManyMegabytesIsCappedAndTheLinkAnswersAfterIt) {
    TestServer server;
    useFixedAddress(server.port());
    makeClient();
    corvane->setClient(client);
    corvane->setAppLauncherDelegate(dock);
    client->setProtocolHandler(corvane);
    client->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    server.write("CONNECTED\x1eYES\x1eMAC\x1eMac\x04");
    ASSERT_TRUE(waitLoggedIn());

    std::string big = "APPLIST\x1e";
    for (std::size_t i = 0; big.size() < (8u << 20); ++i) {
        big += "App\x1f" "1\x1f/Applications/App" + std::to_string(i) + ".app\x1f" + std::to_string(i) + "\x1d";
    }
    big += "\x04" "APPLIST\x1eLast\x1f" "1\x1f/Applications/Last.app\x1f" "1\x04";
    // More than the socket holds: written while the app reads.
    std::thread writer([&] { server.write(big); });
    const bool both = pumpUntil([&] { return dock->lists.size() == 2; });
    writer.join();
    ASSERT_TRUE(both);
    EXPECT_EQ(dock->lists[0].size(), CorvaneProtocolHandler::kAppListBounds.maxItems);
    EXPECT_EQ(dock->lists[1].size(), 1u);
    EXPECT_TRUE(client->isConnected());
}

} // namespace
} // namespace trevlin::test
