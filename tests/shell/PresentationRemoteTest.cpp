// The app's presentation remotes against the simulator playing a slide show: the exact
// records each action sends, the pictures, titles, notes and build steps the server sends
// back as the screen shows them, the slide picker, the pointer, requests the server never
// confirms, the lite remote, and a show that announces far more slides than it may page.
#include <gtest/gtest.h>

#include <set>

#include "Classes/modules/SlidePickerTableViewCell.h"
#include "tests/shell/ModuleHolderFixture.h"
#include "tests/support/TestImages.h"

namespace trevlin::test {
namespace {

constexpr int kSlides = 30;
// Where the picture lies on screen: a 64 x 48 slide fitted into the 375-point screen above
// the module area starts 10 points in and ends 302 points down.
constexpr pf::Point kLeftOfPicture{50, 150};
constexpr pf::Point kRightOfPicture{300, 150};

class PresentationRemoteTest : public ModuleHolderTest {
protected:
    void launch(bool pro) {
        set(PresentationKeysViewController::kProModeKey, pro);
        launchWithHolder();
        presentationRecords();  // the login's options
    }
    // A show of `count` slides: slide 1 "Intro", slide 2 with three build steps, slide 5 with
    // no picture, the last "End"; the others "Slide n" with one picture each.
    void loadShow(int count, bool hold = false) {
        sim().command("presentation Deck " + std::to_string(count) + (hold ? " hold" : ""));
        for (int n = 1; n <= std::min(count, kSlides); ++n) {
            std::string title = n == 1 ? "Intro" : n == count ? "End" : "Slide " + std::to_string(n);
            std::string pictures = n == 2 ? "64x48 64x48 64x48" : n == 5 ? "" : "64x48";
            sim().command("slide " + std::to_string(n) + " \"" + title + "\" \"Notes " + std::to_string(n) + "\" " +
                          pictures);
        }
    }
    // The presentation area on screen, as the toolbar's buttons bring it.
    void openPresentation() {
        hub().setToMode(3);
        ASSERT_TRUE(holder->isPresentationMode());
    }
    PresentationKeysViewController& remote() { return *holder->getPresentationViewController(); }
    std::vector<Record> presentationRecords() { return recordsOf({"PROGRAMKEY", "SWITCHMODE", "SETOPTION"}); }
    static Record key(const std::string& word, const std::string& argument = {}) {
        return argument.empty() ? Record{"PROGRAMKEY", word} : Record{"PROGRAMKEY", word, argument};
    }
    static Record getSlide(int n) { return key("PRESENTATIONGETSLIDE", std::to_string(n)); }
    bool showsSlide(const std::string& counter) {
        return pumpUntil([&] { return remote().mainButtonTitle() == counter; });
    }
    // The pages that exist, each with its picture or placeholder.
    std::set<int> pages() {
        std::set<int> out;
        for (const auto& [n, page] : remote().slideImageList()) out.insert(n);
        return out;
    }
    bool hasPicture(int n) {
        const auto& list = remote().slideImageList();
        const auto it = list.find(n);
        return it != list.end() && it->second->image() != nullptr;
    }
    void press(const std::string& label) { ASSERT_TRUE(driver.press(label)) << label; }
    // Starts the show and waits for the first slide's picture.
    void start() {
        press("Slide Show");
        ASSERT_TRUE(showsSlide("1/" + std::to_string(kSlides)));
        ASSERT_TRUE(pumpUntil([&] { return hasPicture(1) && hasPicture(2); }));
    }
};

TEST_F(PresentationRemoteTest, SlideShowFromStartToStop) {
    launch(true);
    loadShow(kSlides);
    openPresentation();
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{{"SWITCHMODE", "PRESENTATION"}}));
    ASSERT_TRUE(pumpUntil([&] { return remote().notesText() == "Name: Deck"; }));

    start();
    EXPECT_EQ(presentationRecords(),
              (std::vector<Record>{key("PRESENTATIONSTART"), getSlide(1), getSlide(2), getSlide(3)}));
    EXPECT_EQ(remote().slideTitle(), "Intro");
    EXPECT_EQ(remote().notesText(), "Notes 1");
    EXPECT_EQ(pages(), (std::set<int>{1, 2}));
    EXPECT_EQ(remote().slideFrame(), (pf::Rect{10, 35.875, 355, 266.25}));

    // Left on the first slide goes nowhere; right asks for the next and locks for 1 s.
    driver.tap(kLeftOfPicture);
    EXPECT_EQ(presentationRecords(), std::vector<Record>{});
    driver.tap(kRightOfPicture);
    ASSERT_TRUE(showsSlide("2/30"));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONNEXT"), getSlide(4)}));
    EXPECT_TRUE(remote().isSlideLocked());
    driver.tap(kRightOfPicture);  // within the second: ignored
    EXPECT_EQ(presentationRecords(), std::vector<Record>{});
    advance(1);
    EXPECT_FALSE(remote().isSlideLocked());

    // Slide 2 has three build steps: a tap moves the step and still tells the server.
    ASSERT_TRUE(pumpUntil([&] { return remote().buildStepControl() != nullptr; }));
    EXPECT_EQ(remote().buildStepControl()->numberOfPages(), 3);
    EXPECT_EQ(pages(), (std::set<int>{1, 2, 3}));
    driver.tap(kRightOfPicture);
    EXPECT_EQ(remote().buildStepControl()->currentPage(), 1);
    ASSERT_TRUE(showsSlide("3/30"));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONNEXT"), getSlide(5)}));
    advance(1);

    // Slide 5 has no picture: its page shows the placeholder.
    press("Next Slide");
    ASSERT_TRUE(showsSlide("4/30"));
    press("Next Slide");
    ASSERT_TRUE(showsSlide("5/30"));
    ASSERT_TRUE(pumpUntil([&] { return pages() == std::set<int>{4, 5, 6}; }));
    EXPECT_EQ(PresentationKeysViewController::placeholderText(*remote().slideImageList().at(5)), "Slide: 5/30");
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONNEXT"), getSlide(6), key("PRESENTATIONNEXT"),
                                                          getSlide(7)}));
    press("Previous Slide");
    ASSERT_TRUE(showsSlide("4/30"));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONBACK")}));

    // The picker: every slide and the stop row; picking the last slide.
    press("Go To Slide");
    ASSERT_TRUE(pumpUntil([&] { return remote().slidePicker() != nullptr; }));
    auto picker = remote().slidePicker();
    auto& table = *picker->tableView();
    EXPECT_EQ(table.numberOfRowsInSection(0), kSlides);
    EXPECT_EQ(table.numberOfRowsInSection(1), 1);
    // The list starts at the slide on screen; rows of slides not cached yet spin and ask for
    // their pictures (slide 5 has none and was asked for moments ago: not again).
    EXPECT_EQ(table.indexPathsForVisibleRows().front(), (pf::IndexPath{0, 3}));
    const auto row = [&](int n) { return std::dynamic_pointer_cast<SlidePickerTableViewCell>(table.cellForRowAtIndexPath({0, n - 1})); };
    ASSERT_TRUE(row(5) && row(4));
    EXPECT_EQ(row(4)->titleLabel()->text(), "4: Slide 4");
    EXPECT_EQ(row(4)->detailLabel()->text(), "Notes 4");
    EXPECT_FALSE(row(4)->iconImage()->isHidden());
    EXPECT_TRUE(row(5)->loadingIndicatorView()->isAnimating());
    picker->tableViewDidSelectRowAtIndexPath(table, {0, kSlides - 1});
    ASSERT_TRUE(showsSlide("30/30"));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONGETSLIDELIST"), getSlide(8), getSlide(30),
                                                          getSlide(29), key("PRESENTATIONGOTOSLIDE", "30")}));
    advance(0.5);
    EXPECT_EQ(picker->view()->superview(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return hasPicture(30); }));
    EXPECT_EQ(remote().slideTitle(), "End");
    EXPECT_EQ(pages(), (std::set<int>{29, 30}));

    // Right on the last slide goes nowhere; the Next button still asks and nothing changes.
    driver.tap(kRightOfPicture);
    EXPECT_EQ(presentationRecords(), std::vector<Record>{});
    press("Next Slide");
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONNEXT")}));
    EXPECT_EQ(remote().mainButtonTitle(), "30/30");

    // Stopping from the picker ends the show and takes the slides down.
    press("Slide Show");
    ASSERT_TRUE(pumpUntil([&] { return remote().slidePicker() != nullptr; }));
    remote().slidePicker()->tableViewDidSelectRowAtIndexPath(*remote().slidePicker()->tableView(), {1, 0});
    ASSERT_TRUE(showsSlide("Start"));
    // The list ends at the last slide: the rows above it ask for their pictures.
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONGETSLIDELIST"), getSlide(27), getSlide(28),
                                                          key("PRESENTATIONSTOP")}));
    EXPECT_TRUE(pages().empty());
    EXPECT_EQ(remote().slideScrollView(), nullptr);
    EXPECT_EQ(remote().notesText(), "Name: Deck");
}

TEST_F(PresentationRemoteTest, StartWithoutAnswerGivesUpAfterTenSeconds) {
    launch(true);  // the simulator plays no show: it never answers
    openPresentation();
    presentationRecords();
    press("Slide Show");
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONSTART")}));
    EXPECT_TRUE(remote().isLoading());
    EXPECT_EQ(remote().mainButtonTitle(), "");
    advance(9.9);
    EXPECT_TRUE(remote().isLoading());
    advance(0.1);
    EXPECT_FALSE(remote().isLoading());
    EXPECT_EQ(remote().mainButtonTitle(), "Start");
    EXPECT_FALSE(remote().isPlaying());
}

TEST_F(PresentationRemoteTest, PicturesArrivingOutOfOrder) {
    launch(true);
    loadShow(kSlides, /*hold=*/true);
    openPresentation();
    press("Slide Show");
    ASSERT_TRUE(showsSlide("1/30"));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{{"SWITCHMODE", "PRESENTATION"}, key("PRESENTATIONSTART"),
                                                          getSlide(1), getSlide(2), getSlide(3)}));
    // Slide 3 first: the strip is laid out, but only slide 1 and its neighbour have pages,
    // both waiting for their pictures.
    sim().command("slide-push 3");
    ASSERT_TRUE(pumpUntil([&] { return remote().slideScrollView() != nullptr; }));
    EXPECT_EQ(pages(), (std::set<int>{1, 2}));
    EXPECT_EQ(PresentationKeysViewController::placeholderText(*remote().slideImageList().at(1)), "Slide: 1/30");
    sim().command("slide-push 2");
    ASSERT_TRUE(pumpUntil([&] { return hasPicture(2); }));
    EXPECT_FALSE(hasPicture(1));
    sim().command("slide-push 1");
    ASSERT_TRUE(pumpUntil([&] { return hasPicture(1); }));
    EXPECT_EQ(remote().slideTitle(), "Intro");
    EXPECT_EQ(remote().notesText(), "Notes 1");
    // Nothing was asked for twice.
    EXPECT_EQ(presentationRecords(), std::vector<Record>{});
}

TEST_F(PresentationRemoteTest, SwipeWaitsForTheServersConfirmation) {
    launch(true);
    loadShow(kSlides);
    openPresentation();
    start();
    presentationRecords();
    const auto swipeLeft = [&] { driver.drag({300, 250}, {40, 250}, 0.3); };

    // Confirmed: the lock opens as soon as the server shows the slide.
    swipeLeft();
    advance(0.3);
    EXPECT_EQ(presentationRecords().front(), key("PRESENTATIONGOTOSLIDE", "2"));
    ASSERT_TRUE(showsSlide("2/30"));
    EXPECT_FALSE(remote().isSlideLocked());
    EXPECT_FALSE(remote().hasPendingSlideChange());

    // The server forgets its show: the request is never confirmed, and after 5 s the strip
    // snaps back to the slide the server last reported.
    sim().command("presentation Deck 30");
    swipeLeft();
    advance(0.3);
    EXPECT_EQ(presentationRecords().front(), key("PRESENTATIONGOTOSLIDE", "3"));
    EXPECT_TRUE(remote().isSlideLocked());
    advance(4.5);
    EXPECT_TRUE(remote().hasPendingSlideChange());
    advance(0.5);
    EXPECT_FALSE(remote().hasPendingSlideChange());
    EXPECT_FALSE(remote().isSlideLocked());
    EXPECT_EQ(remote().mainButtonTitle(), "2/30");
    EXPECT_EQ(remote().slideScrollView()->contentOffset().x, 375);
}

TEST_F(PresentationRemoteTest, PointerFollowsTheFingerInSlidePixels) {
    launch(true);
    loadShow(kSlides);
    openPresentation();
    start();
    presentationRecords();
    press("Pointer");
    EXPECT_EQ(remote().pointerMode(), 1);
    // The finger on the picture's centre, (10 + 355/2, 35.875 + 266.25/2): (32, 24) in the
    // slide's 64 x 48 pixels. Lifting it hides the pointer and moves no slide.
    driver.down({{187.5, 169}});
    EXPECT_TRUE(remote().showsPointer());
    driver.up();
    EXPECT_FALSE(remote().showsPointer());
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{{"PROGRAMKEY", "PRESENTATIONSHOWPOINTERONSLIDE", "32", "24"},
                                                          key("PRESENTATIONHIDEPOINTER")}));
    press("Pointer");
    driver.tap(kRightOfPicture);
    ASSERT_TRUE(showsSlide("2/30"));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONNEXT"), getSlide(4)}));
}

TEST_F(PresentationRemoteTest, PicturesLargerThanTheScreenAreHeldAtTheScreensSize) {
    launch(true);
    sim().command("presentation Deck 3");
    sim().command("slide 1 \"Big\" \"Notes\" 2000x1500 2000x1500 2000x1500");
    sim().command("slide 2 \"Two\" \"Notes\" 2000x1500");
    sim().command("slide 3 \"End\" \"Notes\" 64x48");
    openPresentation();
    press("Slide Show");
    ASSERT_TRUE(showsSlide("1/3"));
    ASSERT_TRUE(pumpUntil([&] { return hasPicture(1) && hasPicture(2) && remote().buildStepControl() != nullptr; }));
    // The screen is 667 points high at scale 2: no side above 1334 pixels, the shape kept.
    const auto shown = [&](int n) { return remote().slideImageList().at(n)->image(); };
    for (int n : {1, 2}) {
        EXPECT_EQ(shown(n)->pixelWidth(), 1334) << n;
        EXPECT_EQ(shown(n)->pixelHeight(), 1001) << n;
    }
    EXPECT_EQ(shown(1)->pixelAt(0, 0), (pf::Pixel{200, 40, 40, 255}));
    EXPECT_EQ(remote().buildStepControl()->numberOfPages(), 3);

    // The next build step is decoded as it is shown, as small.
    driver.tap(kRightOfPicture);
    ASSERT_EQ(remote().buildStepControl()->currentPage(), 1);
    EXPECT_EQ(shown(1)->pixelWidth(), 1334);
    EXPECT_EQ(shown(1)->pixelAt(0, 0), (pf::Pixel{40, 160, 40, 255}));

    // The pointer still speaks in the slide's own pixels: the centre of 2000 x 1500.
    advance(1);
    presentationRecords();
    press("Pointer");
    driver.down({{187.5, 169}});
    driver.up();
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{{"PROGRAMKEY", "PRESENTATIONSHOWPOINTERONSLIDE", "1000", "750"},
                                                          key("PRESENTATIONHIDEPOINTER")}));
}

TEST_F(PresentationRemoteTest, LiteRemoteAndTheSwitchToTheFullOne) {
    launch(false);
    loadShow(kSlides);
    openPresentation();
    const auto lite = holder->presentationKeysLiteViewController();
    ASSERT_TRUE(lite);
    EXPECT_EQ(holder->getPresentationViewController(), nullptr);
    presentationRecords();

    press("Slide Show");
    ASSERT_TRUE(pumpUntil([&] { return lite->startTitle() == "1/30" && lite->slideTitle() == "Intro"; }));
    // The first change of a show asks for the titles once.
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONSTART"), key("PRESENTATIONGETSLIDELIST")}));
    press("Previous Slide");  // the first slide: the server stays
    press("Next Slide");
    ASSERT_TRUE(pumpUntil([&] { return lite->startTitle() == "2/30"; }));
    EXPECT_EQ(lite->slideTitle(), "Slide 2");
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONBACK"), key("PRESENTATIONNEXT")}));
    EXPECT_EQ(hub().presentationScreen().counter, "2/30");

    // The star: the full remote replaces it and the server hears the new mode. The show runs
    // on: the full remote starts at its slide and asks for the pictures around it.
    press("Full Remote");
    EXPECT_FALSE(lite->titleOnScreen());
    ASSERT_TRUE(holder->getPresentationViewController());
    EXPECT_EQ(holder->presentationKeysLiteViewController(), nullptr);
    EXPECT_EQ(remote().mainButtonTitle(), "2/30");
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{{"SETOPTION", "PRESENTATIONPRO", "1"},
                                                          {"SWITCHMODE", "PRESENTATION"},
                                                          getSlide(2),
                                                          getSlide(1),
                                                          getSlide(3),
                                                          getSlide(4)}));
    press("Lite Remote");
    ASSERT_TRUE(holder->presentationKeysLiteViewController());
    EXPECT_EQ(holder->presentationKeysLiteViewController()->startTitle(), "2/30");
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{{"SETOPTION", "PRESENTATION", "1"},
                                                          {"SWITCHMODE", "PRESENTATION"},
                                                          key("PRESENTATIONGETSLIDELIST")}));

    // The volume buttons page the slides in presentation mode only.
    EXPECT_TRUE(holder->sendPresentationAdvance(true));
    holder->appLauncherMode();
    EXPECT_FALSE(holder->sendPresentationAdvance(false));
    EXPECT_EQ(presentationRecords(), (std::vector<Record>{key("PRESENTATIONNEXT")}));
}

TEST_F(PresentationRemoteTest, HugeAnnouncedShowKeepsThreePages) {
    launch(true);
    openPresentation();
    presentationRecords();
    const std::string picture = pf::stringFromData(pf::test::solidImage(64, 48, pf::Pixel{9, 9, 9, 255})->pngData());
    sim().send({"PRESENTATIONSWITCHSLIDE", "1", "100000"});
    ASSERT_TRUE(showsSlide("1/10000"));
    sim().sendFile("Slide1.jpg", picture);
    sim().send({"PRESENTATIONSLIDEINFO", std::string("1\x1f") + "1\x1fNotes\x1fOne\x1fSlide1.jpg"});
    ASSERT_TRUE(pumpUntil([&] { return hasPicture(1); }));
    EXPECT_EQ(remote().slideScrollView()->contentSize().width, 375.0 * PresentationKeysViewController::kMaxSlideCount);
    sim().send({"PRESENTATIONSWITCHSLIDE", "9000", "100000"});
    ASSERT_TRUE(showsSlide("9000/10000"));
    sim().send({"PRESENTATIONSWITCHSLIDE", "99999", "100000"});
    ASSERT_TRUE(showsSlide("10000/10000"));
    EXPECT_EQ(pages(), (std::set<int>{9999, 10000}));
    // Count what really lives in the strip, not only what the remote keeps.
    std::size_t liveViews = 0;
    for (const auto& view : remote().slideScrollView()->subviews()) liveViews += dynamic_cast<pf::ImageView*>(view.get()) != nullptr;
    EXPECT_LE(liveViews, 3u);
}

} // namespace
} // namespace trevlin::test
