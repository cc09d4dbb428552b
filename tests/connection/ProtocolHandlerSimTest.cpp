// End to end on loopback, with the handler as the Client's protocol handler: the desktop
// simulator sends an application list with icons and a slide show whose pictures travel as
// file blocks; the records reach the dock and the presentation remote, and the slide
// requests reach the simulator.
#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "platform/image/Image.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

pf::ImagePtr solid(pf::Pixel colour, int side) { return pf::test::solidImage(side, side, colour); }
std::string text(const pf::Data& data) { return std::string(data.begin(), data.end()); }

// Uses its own handler with just two delegates, the dock and the presentation remote, both writing
// to one log.
class HandlerSimTest : public ClientFixture {
protected:
    // The handler and its delegates are joined to the client before it connects, so that no record
    // can arrive ahead of them. The ASSERT at the end leaves only this helper, not the test that
    // called it.
    void connect(DesktopSim& sim) {
        useFixedAddress(sim.tcpPort());
        makeClient();
        corvane->setClient(client);
        corvane->setAppLauncherDelegate(dock);
        corvane->setPresentationDelegate(remote);
        client->setProtocolHandler(corvane);
        client->connectToServer();
        ASSERT_TRUE(waitLoggedIn());
    }

    std::shared_ptr<CorvaneProtocolHandler> corvane = std::make_shared<CorvaneProtocolHandler>();
    // Has to be declared before the two fakes: members are initialised in the order they are
    // declared, and both are given the log when they are built.
    CallLog log;
    std::shared_ptr<FakeLauncher> dock = std::make_shared<FakeLauncher>(log);
    std::shared_ptr<FakePresentation> remote = std::make_shared<FakePresentation>(log);
};

TEST_F(HandlerSimTest, ApplicationListWithIcons) {
    DesktopSim sim;
    connect(sim);
    const pf::Pixel green{20, 180, 40, 255};
    const auto icon = Utils::base64StringFromData(solid(green, 32)->pngData(), 0);

    // Mail's row has seven fields and Finder's only four, so both a full and a short row are read.
    sim.send({"APPLIST", "Mail\x1f" "1\x1f/Applications/Mail.app\x1f" "311\x1fx\x1f" "16.0\x1f" "1\x1d"
                         "Finder\x1f" "1\x1f/System/Finder.app\x1f" "120"});
    sim.send({"APPICON", "Mail\x1f/Applications/Mail.app\x1f" + icon + "\x1d" "Finder\x1f/System/Finder.app\x1f" + icon});
    // The list and the icons come in separate records and the icons are decoded on their own, so
    // both counts are awaited.
    ASSERT_TRUE(pumpUntil([&] { return dock->lists.size() == 1 && dock->icons.size() == 2; }));

    ASSERT_EQ(dock->lists[0].size(), 2u);
    // Compares the whole dictionary, so extra keys would fail too. The fifth field, x, appears
    // nowhere in it, and DisplayName is added with the same text as Name.
    EXPECT_EQ(dock->lists[0][0].dictionary(),
              (pf::Dictionary{{"AppKey", "/Applications/Mail.app"}, {"Name", "Mail"}, {"IsRunning", "1"},
                              {"PID", "311"}, {"Version", "16.0"}, {"HasIcon", "1"}, {"DisplayName", "Mail"}}));
    EXPECT_EQ(dock->lists[0][1].objectForKey(AppListEntry::kDisplayName), "Finder");
    for (const auto& got : dock->icons) {
        EXPECT_TRUE(got.onMainThread) << got.name;
        // Stops the test at a missing image, before the lines below use the pointer.
        ASSERT_TRUE(got.image);
        EXPECT_EQ(got.image->pixelWidth(), 32);
        EXPECT_EQ(got.image->pixelAt(31, 31), green);
    }
    EXPECT_EQ(dock->icons[0].appType, CorvaneProtocolHandler::kIconTypeApplication);
    // Finder gets the file manager's type although its row looks like any other, and its icon
    // comes second, in the order of the record.
    EXPECT_EQ(dock->icons[1].appType, CorvaneProtocolHandler::kIconTypeFileManager);
}

TEST_F(HandlerSimTest, SlideShowWithPicturesAsFileBlocks) {
    DesktopSim sim;
    connect(sim);
    const auto first = solid({250, 250, 250, 255}, 64)->jpegData(0.8);
    const auto build = solid({10, 10, 10, 255}, 64)->jpegData(0.8);

    sim.send({"PRESENTATIONSWITCHSLIDE", "1", "3"});
    sim.sendFile("Slide1.jpg", text(first));
    // Both pictures travel ahead of the record, so that slide 1 can be put together in full when
    // it is announced.
    sim.sendFile("Slide1-2.jpg", text(build));
    sim.send({"PRESENTATIONSLIDEINFO", "1\x1f" "2\x1fMention the numbers\x1fResults\x1fSlide1.jpg\x1f" "2"});
    sim.send({"PRESENTATIONSLIDELIST", "1\x1fResults\x1d" "2\x1fPlans\x1d" "3\x1fQuestions"});
    // The list is the last record sent, so the slide change and slide 1 have been handled when it
    // is counted.
    ASSERT_TRUE(pumpUntil([&] { return remote->slideLists == 1; }));

    EXPECT_EQ(remote->changes, (std::vector<FakePresentation::SlideChange>{{1, 3}}));
    EXPECT_EQ(remote->slideInfos, std::vector<int>{1});
    EXPECT_EQ(corvane->getNotesForSlide(1), "Mention the numbers");
    EXPECT_EQ(corvane->getTitleForSlide(3), "Questions");
    EXPECT_EQ(corvane->getFrameCountForSlide(1), 2);
    EXPECT_EQ(corvane->allocImageDataArrayForSlide(1), (std::vector<pf::Data>{first, build}));

    // Slide 1 is cached: the prefetch serves it and asks only for its neighbours.
    corvane->loadPreSlidesForIndex(1, true);
    // The second 1 is the cached slide being announced again by the prefetch, with no new record
    // from the simulator.
    EXPECT_EQ(remote->slideInfos, (std::vector<int>{1, 1}));
    EXPECT_TRUE(simReceived(sim, {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "2"}));
    EXPECT_TRUE(simReceived(sim, {"PROGRAMKEY", "PRESENTATIONGETSLIDE", "3"}));
    EXPECT_FALSE(sim.hasReceived({"PROGRAMKEY", "PRESENTATIONGETSLIDE", "1"}));

    sim.sendFile("Slide2.jpg", text(build));
    // Slide 2 has empty notes and leaves out the last field that slide 1 had; its one picture is
    // still found.
    sim.send({"PRESENTATIONSLIDEINFO", "2\x1f" "1\x1f\x1fPlans\x1fSlide2.jpg"});
    ASSERT_TRUE(pumpUntil([&] { return remote->slideInfos.back() == 2; }));
    EXPECT_EQ(corvane->getImageDataForSlide(2), build);

    // A switch to slide 0 of 0 ends the show, and the pictures held for its slides go with it.
    sim.send({"PRESENTATIONSWITCHSLIDE", "0", "0"});
    ASSERT_TRUE(pumpUntil([&] { return !corvane->isSlideShowRunning(); }));
    EXPECT_FALSE(corvane->getImageDataForSlide(1));
}

} // namespace
} // namespace trevlin::test
