#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/bluetooth/AirPeripheralNames.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

class AirPeripheralNamesTest : public ::testing::Test {
public:
    void SetUp() override {
        char dirTemplate[] = "/tmp/air-names-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dirTemplate));
        dir_ = dirTemplate;
        path_ = dir_ + "/Caches/names.plist";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // What a later run reads from the file.
    std::string inFile(const std::string& identifier) const { return AirPeripheralNames(path_).name(identifier); }

    std::string dir_, path_;
};

TEST_F(AirPeripheralNamesTest, NamesOutliveTheObjectAndAnUnreadableFileCountsAsEmpty) {
    struct Case {
        const char* name;
        const char* before;  // the file's bytes beforehand; null: no file
        std::string heard;   // what a fresh store names "A" before anything is remembered
    };
    const Case cases[] = {
        {"no file", nullptr, ""},
        {"not a property list", "\x01garbage", ""},
        {"a list, not a dictionary",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_ + "/Caches");
        if (c.before) {
            std::filesystem::create_directories(dir_ + "/Caches");
            std::ofstream(path_) << c.before;
        }
        {
            AirPeripheralNames names(path_);
            EXPECT_EQ(names.name("A"), c.heard);
            names.remember("A", "Pen 1");
            names.remember("B", "");
            EXPECT_EQ(names.name("A"), "Pen 1");
        }
        AirPeripheralNames again(path_);
        EXPECT_EQ(again.name("A"), "Pen 1") << "written through to the file";
        EXPECT_EQ(again.name("B"), "") << "an empty name is no name";
    }
}

TEST_F(AirPeripheralNamesTest, WithoutAFileNamesLastForTheObjectOnly) {
    AirPeripheralNames names("");
    names.remember("A", "Pen 1");
    EXPECT_EQ(names.name("A"), "Pen 1");
    EXPECT_EQ(AirPeripheralNames("").name("A"), "");
}

TEST_F(AirPeripheralNamesTest, ChangesWithinTheWriteIntervalAreWrittenOnceItIsOver) {
    ManualClock clock;
    {
        AirPeripheralNames names(path_);
        names.remember("A", "Pen 1");
        EXPECT_EQ(inFile("A"), "Pen 1") << "the first name is written at once";

        // An advertiser may change its name with every advertisement.
        names.remember("A", "Pen 2");
        for (int i = 0; i < 1000; ++i) names.remember("B", "Name " + std::to_string(i));
        EXPECT_EQ(names.name("B"), "Name 999");
        EXPECT_EQ(inFile("A"), "Pen 1") << "nothing written within the interval";
        EXPECT_EQ(inFile("B"), "");

        clock.advance(AirPeripheralNames::kWriteInterval);
        EXPECT_TRUE(test::pumpUntil([&] { return inFile("A") == "Pen 2"; }));
        EXPECT_EQ(inFile("B"), "Name 999");

        names.remember("A", "Pen 3");
        EXPECT_EQ(inFile("A"), "Pen 2");
    }
    EXPECT_EQ(inFile("A"), "Pen 3") << "a change still waiting is written as the names go";
}

TEST_F(AirPeripheralNamesTest, PastTheLimitTheNameHeardLongestAgoIsForgotten) {
    ManualClock clock;
    const auto id = [](std::size_t i) { return "P" + std::to_string(i); };
    {
        AirPeripheralNames names(path_);
        for (std::size_t i = 0; i < AirPeripheralNames::kMaxNames; ++i) names.remember(id(i), "Pen");
        names.remember(id(0), "Pen");  // heard again: now the latest
        names.remember("new", "New pen");
        EXPECT_EQ(names.name(id(1)), "") << "heard longest ago";
        EXPECT_EQ(names.name(id(0)), "Pen");
        EXPECT_EQ(names.name(id(2)), "Pen");
        EXPECT_EQ(names.name("new"), "New pen");
    }
    AirPeripheralNames again(path_);
    EXPECT_EQ(again.name("new"), "New pen") << "the file keeps being written, within what a later run trusts";
    EXPECT_EQ(again.name(id(0)), "Pen");
    EXPECT_EQ(again.name(id(1)), "");
}

} // namespace
} // namespace pf
