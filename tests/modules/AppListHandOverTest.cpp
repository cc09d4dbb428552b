// An application list from its record to the dock, which keeps the handler's entries and their
// index by key: keys short enough to sit inside their entries, and a key named twice whose
// later texts outgrow the entry's room, must still lead to the right entry; the entries view
// the list's bytes, which outlive the record the handler read, and a list sent again replaces
// them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

std::string item(const std::string& name, const std::string& key, const std::string& pid) {
    return name + "\x1f" "1\x1f" + key + "\x1f" + pid + "\x1fx\x1f" "1.0\x1f" "1";
}

class AppListHandOverTest : public testing::Test {
protected:
    AppListHandOverTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(std::make_shared<pf::Application>());
        handler.setOSTypeID(0);
        handler.setAppLauncherDelegate(dock);
    }
    ~AppListHandOverTest() override {
        dock.reset();
        pf::Application::setShared(nullptr);
    }
    // The key whose icon shows as the foreground application after `pid` was named so.
    std::optional<std::string> foregroundFor(const std::string& pid) {
        dock->setForegroundAppliction("", pid);
        std::optional<std::string> shown;
        for (const char* key : {"k0", "k1", "k2", "k3"}) {
            const auto icon = dock->appLauncherView()->iconForKey(key);
            if (icon && icon->isForeground()) shown = key;
        }
        return shown;
    }

    CorvaneProtocolHandler handler;
    std::shared_ptr<AppLauncherViewController> dock = AppLauncherViewController::create({}, [](auto fn) { fn(); });
};

TEST_F(AppListHandOverTest, EveryKeyFindsItsEntryAfterTheHandOver) {
    const std::string longName(200, 'n');
    handler.processCommand("APPLIST\x1e" + item("A", "k0", "100") + "\x1d" + item("B", "k1", "101") + "\x1d" +
                           item("C", "k2", "102") + "\x1d" + item("D", "k3", "103") + "\x1d" +
                           item(longName, "k2", "999"));
    for (const char* key : {"k0", "k1", "k2", "k3"}) {
        dock->gotAppIcon(pf::test::solidImage(8, 8, {1, 2, 3, 255}), key, key, 1);
    }
    ASSERT_EQ(dock->appLauncherView()->appCount(), 5u);  // four applications and the folder

    const struct {
        const char* pid;
        std::optional<std::string> key;
    } cases[] = {
        {"100", "k0"},
        {"103", "k3"},
        {"999", "k2"},           // the later texts of a key named twice
        {"102", std::nullopt},   // its earlier ones are gone
        {"555", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(foregroundFor(c.pid), c.key);
    }
}

std::string appKey(int i) { return "/Applications/App " + std::to_string(i) + ".app"; }

// An "APPLIST" record of the applications first to last, each with the process id base + i.
std::unique_ptr<std::string> appListRecord(int first, int last, int pidBase) {
    auto record = std::make_unique<std::string>("APPLIST\x1e");
    for (int i = first; i <= last; ++i) {
        if (i > first) *record += '\x1d';
        *record += item("App " + std::to_string(i), appKey(i), std::to_string(pidBase + i));
    }
    return record;
}

TEST_F(AppListHandOverTest, AListSentAgainIsFoundByKeyAfterTheRecordsAreGone) {
    const auto& view = dock->appLauncherView();
    auto record = appListRecord(0, 99, 1000);
    handler.processCommand(*record);
    record.reset();
    for (int i = 0; i < 100; ++i) {
        view->setAppIcon(pf::test::solidImage(4, 4, {1, 2, 3, 255}), "App " + std::to_string(i), appKey(i),
                         AppIconView::kTypeApplication);
    }
    record = appListRecord(50, 149, 2000);
    handler.processCommand(*record);
    record.reset();

    ASSERT_EQ(view->appCount(), 101u);
    view->setForegroundAppliction("", "2070");
    for (int i = 0; i < 100; ++i) {
        const auto icon = view->iconForKey(appKey(i));
        ASSERT_TRUE(icon) << i;
        if (i < 50) {
            EXPECT_TRUE(icon->isHidden()) << i;
        }
        EXPECT_EQ(icon->isForeground(), i == 70) << i;
    }
    EXPECT_NE(view->getIconForAppWithPID("2070", {4, 4}), nullptr);
    EXPECT_NE(view->getIconForAppWithName("App 60", {4, 4}), nullptr);
    EXPECT_EQ(view->getIconForAppWithName("App 149", {4, 4}), nullptr);  // none loaded for it
}

} // namespace
} // namespace trevlin::test
