// What the widget reads of the settings the app shares with it: each read takes up what the
// app's process wrote to the file since the widget last looked.
#include <gtest/gtest.h>

#include <functional>

#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "tests/support/TempHome.h"
#include "widget/WidgetSharedStore.h"

namespace trevlin::widget::test {
namespace {

// The app's process replacing the shared file, unseen by this process's store until it looks.
void appWrites(const pf::Dictionary& contents) {
    const pf::UserDefaults group(WidgetSharedStore::kSuiteName);
    const auto bytes = pf::Plist::dataWithPropertyList(contents, pf::Plist::Format::Binary);
    ASSERT_TRUE(bytes);
    const auto& path = group.path();
    ASSERT_TRUE(pf::FileUtil::createDirectory(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(pf::FileUtil::writeAtomically(path, *bytes));
}

TEST(WidgetSharedStoreTest, EachReadSeesWhatTheAppWroteSince) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const WidgetSharedStore&)> read;
        pf::Dictionary before, after;
        std::string expectedBefore, expectedAfter;
    };
    const auto address = [](const WidgetSharedStore& store) -> std::optional<std::string> {
        const auto a = store.manualAddress();
        if (!a) return std::nullopt;
        return a->host + ":" + std::to_string(a->port);
    };
    const std::vector<Case> cases{
        {"computer name", [](const WidgetSharedStore& s) { return s.lastConnectedComputerName(); },
         {{WidgetSharedStore::kLastConnectedComputerName, "Studio"}},
         {{WidgetSharedStore::kLastConnectedComputerName, "Kitchen Mac"}}, "Studio", "Kitchen Mac"},
        {"media application", [](const WidgetSharedStore& s) { return s.lastMediaAppName(); },
         {{WidgetSharedStore::kLastMediaAppName, "VLC"}}, {{WidgetSharedStore::kLastMediaAppName, "Spotify"}}, "VLC",
         "Spotify"},
        {"manual address", address, {{WidgetSharedStore::kUseIP, "10.0.0.2"}, {WidgetSharedStore::kUsePort, "5505"}},
         {{WidgetSharedStore::kUseIP, "10.0.0.30"}, {WidgetSharedStore::kUsePort, "6606"}}, "10.0.0.2:5505",
         "10.0.0.30:6606"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::test::TempHome home;
        appWrites(c.before);
        const WidgetSharedStore store;
        EXPECT_EQ(c.read(store), c.expectedBefore);
        appWrites(c.after);
        EXPECT_EQ(c.read(store), c.expectedAfter);
    }
}

} // namespace
} // namespace trevlin::widget::test
