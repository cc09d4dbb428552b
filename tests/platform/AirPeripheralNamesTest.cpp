/*
 * Checks a store that maps peripheral identifiers to the names heard for them and keeps them in a
 * property list. Names go in through remember() and come back through name(), either from the same
 * object or from a second store built on the same path, which stands for a later run. Writing is
 * throttled: the first change reaches the file at once, later ones when the interval ends or the
 * store is destroyed. Tests therefore close a scope around the first store before they read the
 * file back, or move a ManualClock forward.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>

#include "platform/bluetooth/AirPeripheralNames.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Plist.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

// Identifiers as a retrieval looks them up.
std::string id(std::size_t i) {
    // 36 characters of UUID text and the NUL. The number is printed in decimal, so id(0xA) ends in
    // 000000000010, not in 00000000000A.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012zu", i);
    return text;
}
const std::string kA = id(0xA), kB = id(0xB);

class AirPeripheralNamesTest : public ::testing::Test {
public:
    void SetUp() override {
        char dirTemplate[] = "/tmp/air-names-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dirTemplate));
        dir_ = dirTemplate;
        // Caches is not created here, so a store's first write has to make the directory as well
        // as the file.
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
        std::string heard;   // what a fresh store names kA before anything is remembered
    };
    const Case cases[] = {
        {"no file", nullptr, ""},
        {"not a property list", "\x01garbage", ""},
        {"a list, not a dictionary",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, or the "Pen 1" written by the case before would be
        // read as already known.
        std::filesystem::remove_all(dir_ + "/Caches");
        if (c.before) {
            std::filesystem::create_directories(dir_ + "/Caches");
            std::ofstream(path_) << c.before;
        }
        {
            AirPeripheralNames names(path_);
            EXPECT_EQ(names.name(kA), c.heard);
            names.remember(kA, "Pen 1");
            // An empty name is accepted without complaint but reads back just like an identifier
            // never heard.
            names.remember(kB, "");
            EXPECT_EQ(names.name(kA), "Pen 1");
        }
        AirPeripheralNames again(path_);
        EXPECT_EQ(again.name(kA), "Pen 1") << "written through to the file";
        EXPECT_EQ(again.name(kB), "") << "an empty name is no name";
    }
}

TEST_F(AirPeripheralNamesTest, AFifoInPlaceOfTheFileIsNotWaitedForAndTheNextWriteReplacesIt) {
    std::filesystem::create_directories(dir_ + "/Caches");
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Opening a FIFO to read blocks until a writer appears, so the constructor runs on its own
    // thread, where a hang can be noticed.
    auto made = std::async(std::launch::async, [&] { return std::make_unique<AirPeripheralNames>(path_); });
    // The future from std::async waits for its thread when destroyed, so failing without first
    // freeing the constructor would hang the whole run. Opening the write end lets a blocked
    // reader go on, and closing it gives that reader end of file.
    if (made.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ::close(::open(path_.c_str(), O_WRONLY | O_NONBLOCK));  // the end it waits for
        made.get();
        FAIL() << "the names waited for a writer of the FIFO";
    }
    const auto names = made.get();
    EXPECT_EQ(names->name(kA), "");
    names->remember(kA, "Pen 1");
    // Reading back through a new store works only if the write put a regular file where the FIFO
    // was.
    EXPECT_EQ(inFile(kA), "Pen 1");
}

TEST_F(AirPeripheralNamesTest, WithoutAFileNamesLastForTheObjectOnly) {
    // An empty path means no file at all, so a second store with the same empty path shares
    // nothing with this one.
    AirPeripheralNames names("");
    names.remember(kA, "Pen 1");
    EXPECT_EQ(names.name(kA), "Pen 1");
    EXPECT_EQ(AirPeripheralNames("").name(kA), "");
}

TEST_F(AirPeripheralNamesTest, ChangesWithinTheWriteIntervalAreWrittenOnceItIsOver) {
    // Declared before the store so that it outlives it: the store still writes its last change
    // when the inner scope ends.
    ManualClock clock;
    {
        AirPeripheralNames names(path_);
        names.remember(kA, "Pen 1");
        EXPECT_EQ(inFile(kA), "Pen 1") << "the first name is written at once";

        // An advertiser may change its name with every advertisement.
        names.remember(kA, "Pen 2");
        // A thousand changes inside one interval collapse into the last: memory has "Name 999" at
        // once, while the file has no name for kB yet.
        for (int i = 0; i < 1000; ++i) names.remember(kB, "Name " + std::to_string(i));
        EXPECT_EQ(names.name(kB), "Name 999");
        EXPECT_EQ(inFile(kA), "Pen 1") << "nothing written within the interval";
        EXPECT_EQ(inFile(kB), "");

        clock.advance(AirPeripheralNames::kWriteInterval);
        // The delayed write needs the loop to run, so it is pumped for. The check of kB after it
        // needs no pumping, because one write carries all waiting changes.
        EXPECT_TRUE(test::pumpUntil([&] { return inFile(kA) == "Pen 2"; }));
        EXPECT_EQ(inFile(kB), "Name 999");

        // The delayed write began a new interval, so this change waits too, and only the end of
        // the scope brings it to the file.
        names.remember(kA, "Pen 3");
        EXPECT_EQ(inFile(kA), "Pen 2");
    }
    EXPECT_EQ(inFile(kA), "Pen 3") << "a change still waiting is written as the names go";
}

TEST_F(AirPeripheralNamesTest, PastTheLimitTheNameHeardLongestAgoIsForgotten) {
    ManualClock clock;
    {
        AirPeripheralNames names(path_);
        // Fills the store exactly. Hearing id(0) again makes id(1) the oldest, so the one name too
        // many, id(kMaxNames), pushes out id(1) and leaves id(0) and id(2).
        for (std::size_t i = 0; i < AirPeripheralNames::kMaxNames; ++i) names.remember(id(i), "Pen");
        names.remember(id(0), "Pen");  // heard again: now the latest
        names.remember(id(AirPeripheralNames::kMaxNames), "New pen");
        EXPECT_EQ(names.name(id(1)), "") << "heard longest ago";
        EXPECT_EQ(names.name(id(0)), "Pen");
        EXPECT_EQ(names.name(id(2)), "Pen");
        EXPECT_EQ(names.name(id(AirPeripheralNames::kMaxNames)), "New pen");
    }
    AirPeripheralNames again(path_);
    EXPECT_EQ(again.name(id(AirPeripheralNames::kMaxNames)), "New pen")
        << "the file keeps being written, within what a later run trusts";
    EXPECT_EQ(again.name(id(0)), "Pen");
    EXPECT_EQ(again.name(id(1)), "");
}


// An advertiser picks its identifiers and names freely: only identifiers a retrieval looks up
// are held, and no name longer than the platform reports, whether heard or read from the file.
TEST_F(AirPeripheralNamesTest, OnlyUuidsAreHeldAndNamesAreCutToTheDeviceNameLimit) {
    const std::size_t max = AirPeripheralNames::kMaxNameBytes;
    struct Case {
        const char* name;
        std::string identifier;
        std::string heard;
        std::string held;
    };
    // The two-byte character starts at byte max - 1 and would end at max + 1. It is dropped whole,
    // leaving max - 1 bytes, because cutting at max would leave half a character. The last case is
    // 37 characters long: a valid UUID at the front is not enough.
    const Case cases[] = {
        {"a name at the limit", kA, std::string(max, 'x'), std::string(max, 'x')},
        {"a byte over it", kA, std::string(max + 1, 'x'), std::string(max, 'x')},
        {"a character across the limit", kA, std::string(max - 1, 'x') + "\xC3\xA9", std::string(max - 1, 'x')},
        {"an identifier in lower case", "0000000a-000b-000c-000d-00000000000e", "Pen", "Pen"},
        {"not a UUID", "A", "Pen", ""},
        {"a UUID and more", kA + "0", "Pen", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_ + "/Caches");
        {
            AirPeripheralNames names(path_);
            names.remember(c.identifier, c.heard);
            EXPECT_EQ(names.name(c.identifier), c.held);
        }
        EXPECT_EQ(inFile(c.identifier), c.held) << "as written";

        // Writes the uncut name and the unchecked identifier past the store, so that the same
        // limits are tested on the reading side. The temporary stream closes at the end of its
        // statement, before inFile() opens the path.
        const auto data =
            Plist::dataWithPropertyList(Value(Dictionary{{c.identifier, Value(c.heard)}}), Plist::Format::Binary);
        ASSERT_TRUE(data);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(data->data()), data->size());
        EXPECT_EQ(inFile(c.identifier), c.held) << "as read from a file written otherwise";
    }
}

// One advertiser's name the file cannot hold once stopped every later write, so names heard
// after it were lost at the next run, and a broken byte cut a name short when read back.
TEST_F(AirPeripheralNamesTest, NamesTheFileCannotHoldAreMadeSafeAndOthersAreStillKept) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string heard;
        std::string held;
    };
    // The explicit lengths keep the NULs, which would otherwise end the strings. "\xC3" and "A"
    // are separate literals because a hex escape would take the A as another digit. NULs are
    // dropped, while a broken byte becomes one replacement character and its neighbours stay:
    // "\xC3" "A" keeps its A.
    const Case cases[] = {
        {"NUL inside", std::string("Evil\0pen", 8), "Evilpen"},
        {"Latin-1", "Caf\xe9 pen", "Caf" + replacement + " pen"},
        {"lead byte then ASCII", "\xC3" "A", replacement + "A"},
        {"0xFF alone", "\xFF", replacement},
        {"only NUL", std::string("\0", 1), ""},
        {"heard after them", "Desk pen", "Desk pen"},
    };
    {
        AirPeripheralNames names(path_);
        // All names share one store, with the plain "Desk pen" last, so a bad name that blocked
        // later writes would show as its loss.
        for (std::size_t i = 0; i < std::size(cases); ++i) names.remember(id(i + 1), cases[i].heard);
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(names.name(id(i + 1)), cases[i].held) << cases[i].name;
    }
    // Parses the file directly, because a store treats an unreadable file as empty and would hide
    // the parser's reason.
    std::ifstream in(path_, std::ios::binary);
    const Data bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Error error;
    ASSERT_TRUE(Plist::propertyListWithData(bytes, nullptr, &error)) << error.localizedDescription();
    AirPeripheralNames again(path_);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(again.name(id(i + 1)), cases[i].held) << cases[i].name;
}

} // namespace
} // namespace pf
