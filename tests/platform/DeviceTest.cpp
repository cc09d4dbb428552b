/*
 * Checks what a Device answers from built-in defaults, the environment, an optional device.json
 * and a stored identifier file. Tests put their files into a temporary home before constructing
 * the Device that reads them, and a second Device on the same home plays the next start of the
 * program. Damaged, unreadable or blocking files must neither stop the start nor cost a good
 * identifier. The last tests change battery, proximity and orientation values and compare the
 * notifications which that one device posts.
 */
#include "platform/device/Device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/FileUtil.h"
#include "platform/dispatch/NotificationCenter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

using test::ScopedEnv;

class DeviceTest : public ::testing::Test {
protected:
    // Replaces device.json and creates its directory if needed. A failed ASSERT leaves only this
    // helper, not the test that called it, so the test would carry on without the file.
    void writeConfig(const std::string& json) {
        const std::string dir = home.path() + "/Library/Preferences";
        ASSERT_TRUE(FileUtil::createDirectory(dir));
        ASSERT_TRUE(FileUtil::writeAtomically(dir + "/device.json", dataFromString(json)));
    }

    test::TempHome home;
};

// Notifications one device posted, by name, in order.
class PostedNames final {
public:
    // The empty name matches notifications of any name, and the device pointer narrows them to
    // those this device posts. The callback keeps a pointer to this object, so the object must
    // stay where it is while registered.
    explicit PostedNames(const Device& device) {
        token_ = NotificationCenter::defaultCenter().addObserver("", &device, [this](const Notification& n) {
            names.push_back(n.name);
        });
    }
    // Ends the registration before names is destroyed, since the callback writes into it.
    ~PostedNames() { NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<std::string> names;

private:
    NotificationCenter::ObserverToken token_;
};

TEST_F(DeviceTest, WithoutConfigurationAnswersTheDefaults) {
    // LC_ALL and LC_MESSAGES outrank LANG, so they are cleared to let LANG decide. From
    // de_CH.UTF-8 the encoding is dropped, leaving de_CH and the country CH; the colon in front of
    // the TZ value is dropped too.
    const ScopedEnv lang("LANG", "de_CH.UTF-8"), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
        tz("TZ", ":Europe/Zurich");
    const Device device(home.path());

    EXPECT_EQ(device.model(), "iPhone");
    EXPECT_EQ(device.machine(), "iPhone7,2");
    EXPECT_EQ(device.facts().hardwareModel, "N61AP");
    EXPECT_EQ(device.systemName(), "iOS");
    EXPECT_EQ(device.systemVersion(), "9.3.5");
    // Zero-filled and passed with one byte less than its size, so the name ends in a null even if
    // it is cut short.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(device.name(), host);
    EXPECT_EQ(device.localeIdentifier(), "de_CH");
    EXPECT_EQ(device.countryCode(), "CH");
    EXPECT_EQ(device.timeZoneName(), "Europe/Zurich");
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::Phone);
    EXPECT_EQ(device.screen().width, 375);
    EXPECT_EQ(device.screen().height, 667);
    EXPECT_EQ(device.screen().scale, 2);
    EXPECT_EQ(device.orientation(), DeviceOrientation::Portrait);
    // Battery reads as unknown until monitoring is on, as the app expects.
    EXPECT_EQ(device.batteryLevel(), -1.0f);
    EXPECT_EQ(device.batteryState(), DeviceBatteryState::Unknown);
}

TEST_F(DeviceTest, CLocaleFallsBackToEnglishUS) {
    // LC_ALL outranks the other locale variables, so the result does not depend on the LANG of the
    // machine running the test.
    const ScopedEnv all("LC_ALL", "C");
    const Device device(home.path());
    EXPECT_EQ(device.localeIdentifier(), "en_US");
    EXPECT_EQ(device.countryCode(), "US");
}

TEST_F(DeviceTest, ConfigurationOverridesWhatItNames) {
    writeConfig(R"({"model": "iPad", "machine": "iPad5,3", "name": "Tablet", "systemVersion": "8.4.1",
                    "idiom": "pad", "screenWidth": 768, "screenHeight": 1024, "screenScale": 2.0,
                    "batteryLevel": 0.25, "batteryState": "charging", "locale": "fr_FR",
                    "timeZone": "Europe/Paris", "proximitySensor": false})");
    Device device(home.path());
    // With monitoring off, the level would read -1 and the state Unknown, whatever the file says.
    device.setBatteryMonitoringEnabled(true);

    EXPECT_EQ(device.model(), "iPad");
    EXPECT_EQ(device.machine(), "iPad5,3");
    EXPECT_EQ(device.name(), "Tablet");
    EXPECT_EQ(device.systemVersion(), "8.4.1");
    EXPECT_EQ(device.systemName(), "iOS");  // not named: default kept
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::Pad);
    EXPECT_EQ(device.screen().width, 768);
    EXPECT_EQ(device.screen().height, 1024);
    // 0.25 has an exact binary form, so the value from the JSON can be compared for equality.
    EXPECT_EQ(device.batteryLevel(), 0.25f);
    EXPECT_EQ(device.batteryState(), DeviceBatteryState::Charging);
    EXPECT_EQ(device.countryCode(), "FR");
    EXPECT_EQ(device.timeZoneName(), "Europe/Paris");
    device.setProximityMonitoringEnabled(true);
    EXPECT_FALSE(device.isProximityMonitoringEnabled()) << "no sensor, no monitoring";
}

TEST_F(DeviceTest, UnusableConfigurationIsLoggedAndDefaultsStand) {
    struct Case {
        const char* json;
        const char* logged;
    };
    // Each row has one fault, and the expected text is part of the message it must cause. Where a
    // key is to blame, the message quotes it, so a maintainer of the file can find it.
    const Case cases[] = {
        {"{not json", "device.json"},
        {R"(["iPad"])", "not a JSON object"},
        {R"({"machine": 7, "model": "iPad"})", "unusable value for \"machine\""},
        {R"({"batteryLevel": 1.5, "model": "iPad"})", "unusable value for \"batteryLevel\""},
        {R"({"idiom": "watch", "model": "iPad"})", "unusable value for \"idiom\""},
        {R"({"modle": "iPad"})", "unknown key \"modle\""},
        {R"({"screenWidth": 1e300, "model": "iPad"})", "unusable value for \"screenWidth\""},
        {R"({"screenHeight": 0, "model": "iPad"})", "unusable value for \"screenHeight\""},
        {R"({"screenScale": -2, "model": "iPad"})", "unusable value for \"screenScale\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        writeConfig(c.json);
        // Capturing starts before the Device is constructed, so that nothing logged while the file
        // is read gets lost.
        test::LogCapture log;
        Device device(home.path());
        // Needed for the level to read as the default 1.0 below and not as -1.
        device.setBatteryMonitoringEnabled(true);
        EXPECT_TRUE(log.contains(c.logged));
        // A refused value leaves the default in force: machine 7 still gives iPhone7,2, and a
        // screenHeight of 0 still gives 667.
        EXPECT_EQ(device.machine(), "iPhone7,2");
        EXPECT_EQ(device.batteryLevel(), 1.0f);
        EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::Phone);
        EXPECT_EQ(device.screen().width, 375);
        EXPECT_EQ(device.screen().height, 667);
        EXPECT_EQ(device.screen().scale, 2);
    }
}

TEST_F(DeviceTest, IdentifierForVendorIsStablePerHome) {
    // This Device is gone at the end of the statement, so the next one has to find the identifier
    // in the home directory.
    const Uuid first = Device(home.path()).identifierForVendor();
    const Uuid again = Device(home.path()).identifierForVendor();
    EXPECT_EQ(first, again);
    // Byte 6 carries the version in its upper four bits. If the third group of the text were 4C6D,
    // the byte would be 0x4C and the shift would give 4.
    EXPECT_EQ(first.bytes()[6] >> 4, 4) << "a version-4 UUID";

    const std::string stored = home.path() + "/Library/Preferences/" + Device::kIdentifierFileName;
    // The file holds exactly the text of the identifier, with no line break after it.
    EXPECT_EQ(stringFromData(FileUtil::readFile(stored).value()), first.string());

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char otherHome[] = "/tmp/trevlin-other-XXXXXX";
    ASSERT_NE(::mkdtemp(otherHome), nullptr);
    const Uuid elsewhere = Device(otherHome).identifierForVendor();
    // No fixture member owns this directory, so the test removes it itself, before the check.
    FileUtil::removeItem(otherHome);
    EXPECT_NE(first, elsewhere);
}

TEST_F(DeviceTest, DamagedIdentifierFileIsReplacedOnce) {
    // An empty object sets nothing; the call is here to create the directory for the identifier
    // file.
    writeConfig("{}");
    const std::string stored = home.path() + "/Library/Preferences/" + Device::kIdentifierFileName;
    ASSERT_TRUE(FileUtil::writeAtomically(stored, dataFromString("garbage")));
    const Uuid made = Device(home.path()).identifierForVendor();
    // Had the new identifier not been stored over the garbage, this second start would make yet
    // another one.
    EXPECT_EQ(Device(home.path()).identifierForVendor(), made);
}

// A stored identifier the start cannot read at the moment (here: a user who may not open it)
// is not damaged: it stays for the next start, whatever this run answers.
TEST_F(DeviceTest, AnIdentifierFileThatCannotBeReadNowIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    const std::string dir = home.path() + "/Library/Preferences";
    ASSERT_TRUE(FileUtil::createDirectory(dir));
    const std::string stored = dir + "/" + Device::kIdentifierFileName;
    const std::string id = "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB";
    ASSERT_TRUE(FileUtil::writeAtomically(stored, dataFromString(id), 0600));
    // The other user may pass through and write beside it, so a new file could take its place.
    for (const std::string& path : {home.path(), home.path() + "/Library"}) ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);

    // The other user runs in a child process, where a failed EXPECT would not count for this test,
    // so the result travels as the exit status. 4 means that opening the file worked or failed for
    // a reason other than permission, so the case was not set up; 5 means the Device knew the
    // stored identifier all the same; 0 is the expected outcome.
    const auto status = test::exitStatusAsNobody(
        [&] {
            if (::open(stored.c_str(), O_RDONLY) >= 0 || errno != EACCES) return 4;
            const Device device(home.path());
            return device.identifierForVendor().string() == id ? 5 : 0;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the child never ended";
    EXPECT_EQ(*status, 0);
    // Back as the owner: the file is unchanged, and the next start that can read it gets the old
    // identifier.
    EXPECT_EQ(stringFromData(FileUtil::readFile(stored).value()), id);
    EXPECT_EQ(Device(home.path()).identifierForVendor().string(), id);
}

// Written by hand or by a script, the file ends in a line break: the identifier stands.
TEST_F(DeviceTest, IdentifierFileWithALineBreakOrSpacesIsReadNotReplaced) {
    const std::string dir = home.path() + "/Library/Preferences";
    ASSERT_TRUE(FileUtil::createDirectory(dir));
    const std::string stored = dir + "/" + Device::kIdentifierFileName;
    const std::string id = "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB";
    // The same identifier with a line feed, with a carriage return and line feed, with blanks on
    // both sides, and after a tab. Surrounding white space is ignored on reading but stays in the
    // file.
    for (const std::string& text : {id + "\n", id + "\r\n", " " + id + " \n\n", "\t" + id}) {
        // PrintToString shows the line breaks and tabs as escapes, which makes the failing text
        // recognisable.
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_TRUE(FileUtil::writeAtomically(stored, dataFromString(text)));
        EXPECT_EQ(Device(home.path()).identifierForVendor().string(), id);
        EXPECT_EQ(stringFromData(FileUtil::readFile(stored).value()), text) << "left as it was";
    }
}

// A FIFO in place of a file the start reads: never waited on, each file as if damaged.
TEST_F(DeviceTest, AFifoInPlaceOfItsFilesDoesNotHoldTheStart) {
    const std::string dir = home.path() + "/Library/Preferences";
    const struct {
        const char* file;
        // The two files show their recovery differently: a bad configuration leaves a message in
        // the log, while a bad identifier file is replaced, so that a second Device reads back the
        // same identifier.
        std::function<void(const Device&, const test::LogCapture&)> check;
    } cases[] = {
        {DeviceFacts::kConfigFileName,
         [](const Device&, const test::LogCapture& log) { EXPECT_TRUE(log.contains("not a regular file")); }},
        {Device::kIdentifierFileName,
         [this](const Device& device, const test::LogCapture&) {
             EXPECT_EQ(Device(home.path()).identifierForVendor(), device.identifierForVendor()) << "stored at once";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // In the second round the directory already exists, and that must count as success.
        ASSERT_TRUE(FileUtil::createDirectory(dir));
        const std::string path = dir + "/" + c.file;
        ::unlink(path.c_str());  // an identifier an earlier case stored
        // Opening a FIFO for reading normally blocks until something opens it for writing, and
        // nothing does so here.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        test::LogCapture log;
        // Constructed on another thread, so a blocked open cannot hang this one, which waits 20
        // seconds at most.
        auto made = std::async(std::launch::async, [&] { return std::make_unique<Device>(home.path()); });
        if (made.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // the end it waits for
            // The future of std::async waits for its thread when destroyed, so a stuck thread
            // would hang the test here. Opening the write end above lets its open return, and
            // get() then waits for it to finish while log still exists.
            made.get();
            ADD_FAILURE() << "the start waited for a writer of the FIFO";
        } else {
            // The Device returned by get() is a temporary that lives until the end of this
            // statement, long enough for the check.
            c.check(*made.get(), log);
        }
        ::unlink(path.c_str());
    }
}

TEST_F(DeviceTest, BatteryChangesPostOnlyWhileMonitoredAndOnlyWhenChanged) {
    Device device(home.path());
    // Declared after the device, so the observer is removed before the device is destroyed.
    PostedNames posted(device);

    device.setBatteryLevel(0.5f);  // not monitored: silent, but remembered
    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(device.batteryLevel(), 0.5f);
    device.setBatteryLevel(0.5f);  // unchanged
    device.setBatteryLevel(0.4f);
    device.setBatteryState(DeviceBatteryState::Full);  // unchanged (the default)
    device.setBatteryState(DeviceBatteryState::Unplugged);
    device.setBatteryMonitoringEnabled(false);
    device.setBatteryLevel(0.3f);
    EXPECT_EQ(device.batteryLevel(), -1.0f);

    // Of the six calls that set a level or state, two post: 0.5 to 0.4, and Full to Unplugged.
    // Repeated values post nothing, and neither do the changes to 0.5 and 0.3 made while
    // monitoring was off.
    EXPECT_EQ(posted.names, (std::vector<std::string>{"UIDeviceBatteryLevelDidChangeNotification",
                                                      "UIDeviceBatteryStateDidChangeNotification"}));
}

TEST_F(DeviceTest, ProximityAndOrientationChangesPost) {
    Device device(home.path());
    PostedNames posted(device);

    device.setProximityState(true);  // monitoring off: not reported
    EXPECT_FALSE(device.proximityState());
    device.setProximityMonitoringEnabled(true);
    // The value set while monitoring was off was kept, and it shows once monitoring is on.
    EXPECT_TRUE(device.proximityState());
    device.setProximityState(false);
    device.setOrientation(DeviceOrientation::FaceDown);
    device.setOrientation(DeviceOrientation::FaceDown);

    // One name of each kind, in the order of the changes: the second FaceDown equals the first and
    // adds nothing.
    EXPECT_EQ(posted.names, (std::vector<std::string>{"UIDeviceProximityStateDidChangeNotification",
                                                      "UIDeviceOrientationDidChangeNotification"}));
    EXPECT_EQ(device.orientation(), DeviceOrientation::FaceDown);
}

} // namespace
} // namespace pf
