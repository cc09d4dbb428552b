/*
 * Checks the simulated audio session and system sounds through the records they leave. The session
 * keeps a list of accepted requests and posts outside changes to the shared notification center,
 * with itself as the sender; the sound services keep one static history of events. Tests drive
 * either of them, then compare the whole record, so an extra or missing entry fails as well as a
 * wrong one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/device/AudioServices.h"
#include "platform/device/AudioSession.h"
#include "platform/storage/FileUtil.h"
#include "platform/dispatch/NotificationCenter.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// A refused category changes nothing: the earlier category and active state stay, and requests()
// lists just the two accepted calls.
TEST(AudioSessionTest, KeepsWhatTheAppAskedInOrder) {
    AudioSession session;
    EXPECT_EQ(session.category(), AudioSession::kCategorySoloAmbient);
    Error error;
    EXPECT_TRUE(session.setCategory(AudioSession::kCategoryAmbient, &error));
    EXPECT_TRUE(session.setActive(true, &error));
    EXPECT_FALSE(session.setCategory("AVAudioSessionCategoryLoud", &error));
    EXPECT_EQ(error.domain(), AudioSession::kErrorDomain);
    EXPECT_EQ(error.code(), AudioSession::kBadParameterError);

    EXPECT_EQ(session.category(), AudioSession::kCategoryAmbient);
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.requests(), (std::vector<std::string>{"category AVAudioSessionCategoryAmbient", "active 1"}));
}

TEST(AudioSessionTest, OutsideChangesArePostedWithTheirDetails) {
    AudioSession session;
    session.setActive(true);
    std::vector<Notification> posted;
    // The empty name takes every notification this session sends, so the count below also catches
    // unexpected ones.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        "", &session, [&](const Notification& n) { posted.push_back(n); });

    // Volume starts at 0.5, so the posts are 0.5 to 1 and 1 to 0, then the start and end of the
    // interruption. The repeated volume and the other audio post nothing, which makes four.
    session.simulateOutputVolume(1.0f);
    session.simulateOutputVolume(1.0f);  // unchanged: nothing
    session.simulateOutputVolume(-3.0f); // clamped to 0
    session.simulateInterruption(true);
    EXPECT_FALSE(session.isActive());
    session.simulateInterruption(false);
    session.simulateOtherAudioPlaying(true);
    // The center outlives this test and the observer writes to a local vector, so it must be
    // removed before returning.
    NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_TRUE(session.isOtherAudioPlaying());
    EXPECT_EQ(session.outputVolume(), 0.0f);
    // Asserted, since the lines below index the vector.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].name, AudioSession::kOutputVolumeDidChangeNotification);
    EXPECT_EQ(posted[0].userInfo["old"], Value(0.5));
    EXPECT_EQ(posted[0].userInfo["new"], Value(1.0));
    EXPECT_EQ(posted[1].userInfo["new"], Value(0.0));
    EXPECT_EQ(posted[2].name, AudioSession::kInterruptionNotification);
    EXPECT_EQ(posted[2].userInfo[AudioSession::kInterruptionTypeKey], Value(1));
    EXPECT_EQ(posted[3].userInfo[AudioSession::kInterruptionTypeKey], Value(0));
}

TEST(AudioSessionTest, VolumeButtonsStepTheVolumeAndStopAtTheEnds) {
    AudioSession session;
    std::vector<std::pair<double, double>> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        AudioSession::kOutputVolumeDidChangeNotification, &session,
        [&](const Notification& n) { posted.emplace_back(n.userInfo["old"].realValue(), n.userInfo["new"].realValue()); });
    const float step = AudioSession::kVolumeButtonStep;
    struct Case {
        std::function<void()> act;
        float volume;
    };
    // The cases build on each other and must stay in this order. Setting the volume half a step
    // below the top makes the next press stop at 1 instead of reaching 1 + step / 2. Seven actions
    // give five posts, because a press at either end changes nothing.
    const Case cases[] = {
        {[&] { session.simulateVolumeButton(true); }, 0.5f + step},
        {[&] { session.simulateVolumeButton(false); }, 0.5f},
        {[&] { session.setOutputVolume(1.0f - step / 2); }, 1.0f - step / 2},
        {[&] { session.simulateVolumeButton(true); }, 1.0f},
        {[&] { session.simulateVolumeButton(true); }, 1.0f},  // at the top: no change
        {[&] { session.setOutputVolume(0.0f); }, 0.0f},
        {[&] { session.simulateVolumeButton(false); }, 0.0f},
    };
    for (const auto& c : cases) {
        c.act();
        EXPECT_EQ(session.outputVolume(), c.volume);
    }
    NotificationCenter::defaultCenter().removeObserver(token);
    // Floats widened to double are compared exactly, so this relies on a step that adds to these
    // volumes without rounding differently in the two types.
    EXPECT_EQ(posted, (std::vector<std::pair<double, double>>{{0.5, 0.5 + step},
                                                              {0.5 + step, 0.5},
                                                              {0.5, 1.0 - step / 2},
                                                              {1.0 - step / 2, 1.0},
                                                              {1.0, 0.0}}));
}

TEST(AudioServicesTest, RecordsCreatePlayAndDisposeOfUsableFilesOnly) {
    test::TempHome home;
    const std::string scroll = home.path() + "/Scroll.aif";
    // Four bytes are enough here: creation is expected to accept the file without a complete sound
    // in it.
    ASSERT_TRUE(FileUtil::writeAtomically(scroll, Data{'F', 'O', 'R', 'M'}));
    // The history is shared by the whole process, so sounds from earlier tests must go first.
    AudioServices::clearHistory();

    SystemSoundID sound = 0;
    ASSERT_EQ(AudioServices::createSystemSoundID(scroll, &sound), AudioServices::kNoError);
    EXPECT_NE(sound, 0u);
    SystemSoundID unused = 0;
    EXPECT_EQ(AudioServices::createSystemSoundID(home.path() + "/Missing.aif", &unused), AudioServices::kUnspecifiedError);
    // A directory exists but is not a usable file. Neither failure touches the output, so unused
    // stays 0.
    EXPECT_EQ(AudioServices::createSystemSoundID(home.path(), &unused), AudioServices::kUnspecifiedError);
    EXPECT_EQ(unused, 0u);

    AudioServices::playSystemSound(sound);
    AudioServices::playSystemSound(sound);
    EXPECT_EQ(AudioServices::disposeSystemSoundID(sound), AudioServices::kNoError);
    AudioServices::playSystemSound(sound);  // gone: ignored
    EXPECT_EQ(AudioServices::disposeSystemSoundID(sound), AudioServices::kBadSoundError);

    using Kind = AudioServices::Event::Kind;
    // The failed creations, the play after disposal and the second disposal leave no event. The
    // others keep the path, even the disposal.
    EXPECT_EQ(AudioServices::history(), (std::vector<AudioServices::Event>{{Kind::Create, sound, scroll},
                                                                            {Kind::Play, sound, scroll},
                                                                            {Kind::Play, sound, scroll},
                                                                            {Kind::Dispose, sound, scroll}}));
}

} // namespace
} // namespace pf
