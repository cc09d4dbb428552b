#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Classes/shell/SoundEffect.h"
#include "platform/device/AudioServices.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

namespace fs = std::filesystem;
using Kind = pf::AudioServices::Event::Kind;

// A resources directory holding one sound, "MouseDown.aif", and a directory named like a sound.
class SoundEffectTest : public testing::Test {
protected:
    SoundEffectTest() {
        std::ofstream(resources / "MouseDown.aif") << "FORM";
        fs::create_directory(resources / "Swipe.aif");
        pf::AudioServices::clearHistory();
    }

    pf::test::TempHome home;
    const fs::path resources{home.path()};
    pf::test::ScopedEnv env{"TREVLIN_RESOURCES", home.path().c_str()};
};

TEST_F(SoundEffectTest, ASoundIsRegisteredOncePlayedOnDemandAndDisposedWithItsOwner) {
    const std::string path = (resources / "MouseDown.aif").string();
    pf::SystemSoundID id = 0;
    {
        const auto sound = SoundEffect::soundEffectNamed(SoundEffect::kMouseDown);
        ASSERT_TRUE(sound);
        id = sound->soundID();
        sound->play();
        sound->play();
    }
    const Kind expected[] = {Kind::Create, Kind::Play, Kind::Play, Kind::Dispose};
    const auto history = pf::AudioServices::history();
    ASSERT_EQ(history.size(), std::size(expected));
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].kind, expected[i]) << i;
        EXPECT_EQ(history[i].sound, id) << i;
    }
    EXPECT_EQ(history.front().path, path);
}

// The sounds do not ship: every one is missing at every start, which is no more than a debug
// line. A sound that is there and unusable is said once per process, as information.
TEST_F(SoundEffectTest, SoundsThatCannotBeRegisteredYieldNothingAndAreReportedOncePerProcess) {
    const auto reports = [](const pf::test::LogCapture& log) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("loading sound at path: ") != std::string::npos;
        });
    };
    {
        pf::test::LogCapture warnings(pf::LogLevel::Warning);
        EXPECT_EQ(SoundEffect::soundEffectNamed(SoundEffect::kTriggerMouseUp), nullptr);
        EXPECT_EQ(reports(warnings), 0) << "not a warning or an error";
    }
    pf::test::LogCapture info(pf::LogLevel::Info);
    for (const char* file : {"Scroll.aif" /* missing */, "Swipe.aif" /* a directory */, "Scroll.aif", "Swipe.aif" /* again */}) {
        EXPECT_EQ(SoundEffect::soundEffectWithContentsOfFile((resources / file).string()), nullptr) << file;
    }
    EXPECT_EQ(SoundEffect::soundEffectNamed(SoundEffect::kTriggerMouseDown), nullptr);
    EXPECT_EQ(reports(info), 1) << "the directory, once, though missing sounds came first";
    EXPECT_TRUE(pf::AudioServices::history().empty());

    pf::test::LogCapture log;
    EXPECT_EQ(SoundEffect::soundEffectWithContentsOfFile(""), nullptr);
    EXPECT_TRUE(log.contains("NSURL is nil for path: "));
}

TEST_F(SoundEffectTest, OnlyPlainNamesAreLookedUpInTheResources) {
    // A sound one level up, reachable only by steering the name out of the directory.
    fs::create_directory(resources / "inner");
    pf::test::ScopedEnv inner{"TREVLIN_RESOURCES", (resources / "inner").c_str()};
    for (const char* name : {"../MouseDown", "inner/../MouseDown", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SoundEffect::soundEffectNamed(name), nullptr);
    }
    EXPECT_TRUE(pf::AudioServices::history().empty());
}

} // namespace
} // namespace trevlin
