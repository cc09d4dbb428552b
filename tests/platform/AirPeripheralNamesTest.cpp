#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/bluetooth/AirPeripheralNames.h"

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

} // namespace
} // namespace pf
