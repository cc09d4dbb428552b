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

TEST_F(SoundEffectTest, SoundsThatCannotBeRegisteredYieldNothingAndStaySilent) {
    for (const char* file : {"Scroll.aif" /* missing */, "Swipe.aif" /* a directory */}) {
        SCOPED_TRACE(file);
        pf::test::LogCapture log;
        const std::string path = (resources / file).string();
        EXPECT_EQ(SoundEffect::soundEffectWithContentsOfFile(path), nullptr);
        EXPECT_TRUE(log.contains("Error " + std::to_string(pf::AudioServices::kUnspecifiedError) +
                                 " loading sound at path: " + path));
    }
    pf::test::LogCapture log;
    EXPECT_EQ(SoundEffect::soundEffectWithContentsOfFile(""), nullptr);
    EXPECT_TRUE(log.contains("NSURL is nil for path: "));
    EXPECT_TRUE(pf::AudioServices::history().empty());
}

TEST_F(SoundEffectTest, ASoundThatDoesNotShipIsReportedOncePerProcessAsInformation) {
    const auto lineFor = [&](const char* name) {
        return "loading sound at path: " + (resources / (std::string(name) + ".aif")).string();
    };
    {
        pf::test::LogCapture warnings(pf::LogLevel::Warning);
        EXPECT_EQ(SoundEffect::soundEffectNamed(SoundEffect::kTriggerMouseDown), nullptr);
        EXPECT_FALSE(warnings.contains(lineFor(SoundEffect::kTriggerMouseDown))) << "not a warning or an error";
    }
    {
        pf::test::LogCapture info(pf::LogLevel::Info);
        EXPECT_EQ(SoundEffect::soundEffectNamed(SoundEffect::kTriggerMouseUp), nullptr);
        EXPECT_TRUE(info.contains(lineFor(SoundEffect::kTriggerMouseUp)));
    }
    pf::test::LogCapture later;
    for (const char* name : {SoundEffect::kTriggerMouseUp, SoundEffect::kTriggerMouseDown}) {
        EXPECT_EQ(SoundEffect::soundEffectNamed(name), nullptr);
        EXPECT_FALSE(later.contains(lineFor(name))) << name << " again";
    }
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
