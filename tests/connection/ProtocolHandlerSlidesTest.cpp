// The handler's slide cache: slides, build steps, titles and notes stored and served, slide
// pictures moved from the Client's temporary directory (replacing older ones, never by an
// unsafe name), the request and prefetch rules on a manual clock, and malformed records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/connection/InboundRecord.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

using namespace records;

// Copies the characters as they are, with no terminating zero, so an empty string gives empty
// Data. Expected pictures built this way compare equal to what readFile or the handler returns.
pf::Data bytes(std::string_view text) { return pf::Data(text.begin(), text.end()); }

// Shared fixture: a handler wired to a real Client, a recording sender and a fake remote. A test
// usually plays the server in two steps. It first puts picture files in the Client's temporary
// directory with received(), then feeds the record that names them with process(). The order
// matters, because handling the record is what moves the files into the cache.
class SlideCacheTest : public testing::Test {
protected:
    // Leaves the handler connected to its fakes but with no show running. A test that needs stored
    // titles or notes must first send a PRESENTATIONSWITCHSLIDE record with a slide and a count.
    void SetUp() override {
        client = Client::create({});
        handler.setClient(client);
        handler.setRecordSender(sender);
        handler.setPresentationDelegate(remote);
    }

    // Hands the parsed fields straight to the slide part of the handler, bypassing processCommand.
    // The result tells whether the command word was a slide command, not whether the record was
    // well formed: malformed slide records give true as well. SWITCHMODE records are therefore
    // sent through processCommand instead.
    bool process(std::string_view readable) {
        const InboundRecord record(readable);
        return handler.processSlideRecord(record.fields());
    }
    // A file block the server sent, as the Client stores it.
    void received(const std::string& name, std::string_view content) {
        // A fatal assertion needs a function returning void, and it leaves only this helper: the
        // calling test carries on, so a failed write also shows up later as a missing picture.
        ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/" + name, bytes(content)));
    }
    // Keeps a missing file (nullopt) apart from an empty one (an empty string). The file count
    // test depends on this, since its pictures have no bytes.
    std::optional<std::string> cached(const std::string& name) const {
        const auto data = pf::FileUtil::readFile(CorvaneProtocolHandler::slideDirectory() + "/" + name);
        if (!data) return std::nullopt;
        return std::string(data->begin(), data->end());
    }
    // A directory that cannot be listed, for instance because nothing has been cached yet, counts
    // as empty. Expected lists are written in byte order, where '-' comes before '.', so
    // Slide2-2.jpg stands ahead of Slide2.jpg.
    std::vector<std::string> cacheContents() const {
        return pf::FileUtil::contentsOfDirectory(CorvaneProtocolHandler::slideDirectory()).value_or(std::vector<std::string>{});
    }
    // The exact record the handler is expected to send when it asks the computer for slide n.
    static std::string slideRequest(int n) { return wire("PROGRAMKEY|PRESENTATIONGETSLIDE|" + std::to_string(n)); }
    // Keeps the order given, so comparing the result with sender->sent checks the sequence of
    // requests as well as their number.
    std::vector<std::string> requests(std::initializer_list<int> slides) const {
        std::vector<std::string> records;
        for (int n : slides) records.push_back(slideRequest(n));
        return records;
    }

    pf::test::TempHome home;
    // Time stands still unless a test advances it. Two requests for one slide in the same test
    // therefore fall within the request interval, unless the stamps have been dropped in between.
    pf::ManualClock clock;
    std::shared_ptr<Client> client;
    // Members are built in the order declared and destroyed in reverse, so the temporary home and
    // the clock exist before the handler and outlive it.
    CorvaneProtocolHandler handler;
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    // Must stay above remote, whose initializer is given this log.
    CallLog log;
    std::shared_ptr<FakePresentation> remote = std::make_shared<FakePresentation>(log);
};

TEST_F(SlideCacheTest, SlideInfoStoresDetailsMovesPicturesAndServesThem) {
    process("PRESENTATIONSWITCHSLIDE|2|12");
    // Only Slide2.jpg is named in the record below. The handler finds the other two by itself, by
    // adding -2, -3 and so on to the stem.
    received("Slide2.jpg", "step one");
    received("Slide2-2.jpg", "step two");
    received("Slide2-3.jpg", "step three");

    // Entries are split by ';' and fields by ','. The first entry gives slide 2 its notes, title,
    // picture and a frame count of 3. The second has empty notes, the title Agenda, an empty
    // picture name and no frame count, so slide 3 reports 0 frames and has no image.
    EXPECT_TRUE(process("PRESENTATIONSLIDEINFO|2,3,Say hello,Welcome,Slide2.jpg,3;3,1,,Agenda,"));

    EXPECT_EQ(remote->slideInfos, (std::vector<int>{2, 3}));
    EXPECT_EQ(handler.getNotesForSlide(2), "Say hello");
    EXPECT_EQ(handler.getTitleForSlide(2), "Welcome");
    EXPECT_EQ(handler.getFrameCountForSlide(2), 3);
    EXPECT_EQ(handler.getTitleForSlide(3), "Agenda");
    EXPECT_EQ(handler.getFrameCountForSlide(3), 0);
    EXPECT_EQ(handler.getNotesForSlide(9), "");
    // Slide 3 is listed with an empty note because its entry was stored; slide 9, which had no
    // entry, is absent from the map although asking for its notes also gives an empty string.
    EXPECT_EQ(handler.getPresentationNotes(), (std::map<int, std::string>{{2, "Say hello"}, {3, ""}}));
    // Counts slides that have a picture, not files: the three files of slide 2 make one.
    EXPECT_EQ(handler.getPresentationSlideImageCount(), 1);

    EXPECT_EQ(cacheContents(), (std::vector<std::string>{"Slide2-2.jpg", "Slide2-3.jpg", "Slide2.jpg"}));
    EXPECT_EQ(handler.getImageDataForSlide(2), bytes("step one"));
    EXPECT_EQ(handler.allocImageDataArrayForSlide(2),
              (std::vector<pf::Data>{bytes("step one"), bytes("step two"), bytes("step three")}));
    EXPECT_FALSE(handler.getImageDataForSlide(3));
    EXPECT_FALSE(handler.allocImageDataArrayForSlide(3));
    // The picture was moved, not copied, so nothing is left behind in the temporary directory.
    EXPECT_FALSE(pf::FileUtil::fileExists(client->getPathForLocalTempDir() + "/Slide2.jpg"));
}

// Steps are looked for one number at a time. With -2 present and -3 missing the search ends, so -4
// is not reached even though it was received.
TEST_F(SlideCacheTest, BuildStepsStopAtTheFirstGap) {
    process("PRESENTATIONSWITCHSLIDE|1|5");
    received("Slide4.jpg", "1");
    received("Slide4-2.jpg", "2");
    received("Slide4-4.jpg", "4");
    process("PRESENTATIONSLIDEINFO|4,1,,,Slide4.jpg");

    EXPECT_EQ(handler.allocImageDataArrayForSlide(4), (std::vector<pf::Data>{bytes("1"), bytes("2")}));
    // The step after the gap is not taken: it stays where the server put it.
    EXPECT_TRUE(pf::FileUtil::fileExists(client->getPathForLocalTempDir() + "/Slide4-4.jpg"));
}

// The second round sends the same names with new contents. Both the main picture and its build
// step must be overwritten, since a move that gave way to an existing file would leave the old
// slide on show.
TEST_F(SlideCacheTest, APictureReceivedAgainReplacesTheCachedOne) {
    process("PRESENTATIONSWITCHSLIDE|1|5");
    received("Slide3.jpg", "old");
    received("Slide3-2.jpg", "old step");
    process("PRESENTATIONSLIDEINFO|3,1,,,Slide3.jpg");
    received("Slide3.jpg", "new");
    received("Slide3-2.jpg", "new step");
    process("PRESENTATIONSLIDEINFO|3,1,,,Slide3.jpg");

    EXPECT_EQ(cached("Slide3.jpg"), "new");
    EXPECT_EQ(cached("Slide3-2.jpg"), "new step");
    EXPECT_FALSE(pf::FileUtil::fileExists(client->getPathForLocalTempDir() + "/Slide3.jpg"));
}

TEST_F(SlideCacheTest, UnsafeFileNamesAreRefusedButTheDetailsStay) {
    process("PRESENTATIONSWITCHSLIDE|1|5");
    // What the unsafe names below would reach: next to the temporary directory, and the
    // Client's own directory itself.
    ASSERT_TRUE(pf::FileUtil::writeAtomically(client->getPathForLocalTempDir() + "/../secret.jpg", bytes("secret")));
    // The names cover a parent path, the two directory names themselves, a subdirectory and an
    // absolute path. Each pass clears slideInfos, so the check for exactly one call to the remote
    // applies to that name alone.
    for (const char* name : {"../secret.jpg", "..", ".", "sub/Slide1.jpg", "/etc/hostname"}) {
        SCOPED_TRACE(name);
        remote->slideInfos.clear();
        process(std::string("PRESENTATIONSLIDEINFO|1,1,notes,title,") + name);
        EXPECT_EQ(remote->slideInfos, std::vector<int>{1});
        EXPECT_EQ(handler.getTitleForSlide(1), "title");
        EXPECT_TRUE(cacheContents().empty());
    }
    // A move carried out on one of these names would have taken its source away, so the file and
    // the directory still being there shows that neither was touched.
    EXPECT_TRUE(pf::FileUtil::fileExists(client->getPathForLocalTempDir() + "/../secret.jpg"));
    EXPECT_TRUE(pf::FileUtil::isDirectory(client->getPathForLocalTempDir()));
}

// No switch record is sent here. Notes, titles and frame counts are dropped without a show, while
// the picture still moves to the cache and the remote is still told about both records.
TEST_F(SlideCacheTest, WithoutAShowNothingIsStoredButPicturesAreCached) {
    received("Slide1.jpg", "picture");
    process("PRESENTATIONSLIDEINFO|1,1,notes,title,Slide1.jpg,2");
    process("PRESENTATIONSLIDELIST|1,Title");

    EXPECT_FALSE(handler.isSlideShowRunning());
    EXPECT_EQ(handler.getNotesForSlide(1), "");
    EXPECT_EQ(handler.getTitleForSlide(1), "");
    EXPECT_EQ(handler.getFrameCountForSlide(1), 0);
    EXPECT_EQ(cached("Slide1.jpg"), "picture");
    EXPECT_EQ(remote->slideInfos, std::vector<int>{1});
    EXPECT_EQ(remote->slideLists, 1);
}

TEST_F(SlideCacheTest, SlideListStoresTitlesAndTellsTheRemote) {
    process("PRESENTATIONSWITCHSLIDE|1|3");
    // Entries are judged one by one: 2 has no title field and x is no number, so both are passed
    // over without harming their neighbours, and the surplus field after Outro is ignored. The
    // remote hears once per record, not once per entry.
    EXPECT_TRUE(process("PRESENTATIONSLIDELIST|1,Intro;2;x,Bad;3,Outro,extra"));
    EXPECT_EQ(handler.getTitleForSlide(1), "Intro");
    EXPECT_EQ(handler.getTitleForSlide(2), "");
    EXPECT_EQ(handler.getTitleForSlide(3), "Outro");
    EXPECT_EQ(remote->slideLists, 1);
}

// Only slides the remote can page to are kept: a server's other numbers would grow the
// show's texts with every record.
TEST_F(SlideCacheTest, OnlyTheSlidesARemoteCanPageToAreKept) {
    process("PRESENTATIONSWITCHSLIDE|1|3");
    struct Case {
        const char* number;
        bool kept;
    };
    // The bound is the fixed range 1 to 10000, not the length of the show: 10000 is kept although
    // this show has 3 slides.
    for (const auto& c : {Case{"1", true}, Case{"10000", true}, Case{"10001", false}, Case{"0", false},
                          Case{"-1", false}, Case{"2147483647", false}}) {
        SCOPED_TRACE(c.number);
        remote->slideInfos.clear();
        // The info record sets the title to "info n" first, and the list record then replaces it.
        // Finding "title n" below shows that the later record wins, while the notes from the first
        // one survive.
        process(std::string("PRESENTATIONSLIDEINFO|") + c.number + ",1,notes " + c.number + ",info " + c.number + ",");
        process(std::string("PRESENTATIONSLIDELIST|") + c.number + ",title " + c.number);
        const int n = std::atoi(c.number);
        EXPECT_EQ(handler.getTitleForSlide(n), c.kept ? std::string("title ") + c.number : "");
        EXPECT_EQ(handler.getNotesForSlide(n), c.kept ? std::string("notes ") + c.number : "");
        EXPECT_EQ(remote->slideInfos, c.kept ? std::vector<int>{n} : std::vector<int>{});
    }
    // The two entries are slides 1 and 10000. A refused number must leave no entry at all, not
    // even an empty one.
    EXPECT_EQ(handler.getPresentationNotes().size(), 2u);
}

TEST_F(SlideCacheTest, InfoPassesUnchanged) {
    EXPECT_TRUE(process("PRESENTATIONINFO|Keynote: 12 slides"));
    EXPECT_EQ(remote->infos, std::vector<std::string>{"Keynote: 12 slides"});
}

// --- Show lifecycle -----------------------------------------------------------------------------

TEST_F(SlideCacheTest, SwitchSlideStartsFollowsAndEndsTheShow) {
    EXPECT_FALSE(handler.isSlideShowRunning());
    process("PRESENTATIONSWITCHSLIDE|3|10");
    EXPECT_TRUE(handler.isSlideShowRunning());
    EXPECT_EQ(handler.getSlideIndex(), 3);
    EXPECT_EQ(handler.getSlideCount(), 10);
    EXPECT_EQ(handler.getPresentationSlideCount(), 10);

    received("Slide3.jpg", "x");
    received("Slide3-2.jpg", "y");
    process("PRESENTATIONSLIDEINFO|3,2,n,t,Slide3.jpg");
    // Leaves request stamps and a previous slide behind, which the end of the show has to forget
    // for the last check of this test to hold.
    handler.loadPreSlidesForIndex(3, true);
    ASSERT_EQ(cacheContents().size(), 2u);

    // Zero for both numbers is the end record. It empties the cache and texts, and the remote
    // still gets it as a change to {0, 0}.
    process("PRESENTATIONSWITCHSLIDE|0|0");
    EXPECT_FALSE(handler.isSlideShowRunning());
    EXPECT_TRUE(cacheContents().empty());
    EXPECT_EQ(handler.getSlideIndex(), 0);
    EXPECT_EQ(handler.getSlideCount(), 0);
    EXPECT_EQ(handler.getNotesForSlide(3), "");
    EXPECT_EQ(remote->changes, (std::vector<FakePresentation::SlideChange>{{3, 10}, {0, 0}}));
    EXPECT_FALSE(remote->notesGiven);

    // A first request after a fresh start fetches the slides around the new position.
    process("PRESENTATIONSWITCHSLIDE|3|10");
    sender->sent.clear();
    handler.loadPreSlidesForIndex(3, true);
    // Both sides of slide 3 are fetched, nearest first. Had the previous slide been remembered,
    // this would count as the same slide again and ask for 3, 2 and 4 alone; had the stamps been
    // kept, the unmoved clock would have blocked the repeats.
    EXPECT_EQ(sender->sent, requests({3, 2, 4, 1, 5}));
}

// A link can end without the show's end record; the next computer's show starts clean.
TEST_F(SlideCacheTest, ADisconnectEndsTheShow) {
    process("PRESENTATIONSWITCHSLIDE|2|12");
    received("Slide2.jpg", "first computer's slide");
    process("PRESENTATIONSLIDEINFO|2,1,Old notes,Old title,Slide2.jpg,3");
    // Stamps slide 3 as requested. The clock is not advanced afterwards, so a stamp surviving the
    // disconnect would suppress the request for slide 3 at the end.
    handler.loadPresentationSlide(3);
    ASSERT_EQ(handler.getTitleForSlide(2), "Old title");

    handler.setConnected(false);
    EXPECT_FALSE(handler.isSlideShowRunning());
    EXPECT_EQ(handler.getSlideIndex(), 0);
    EXPECT_EQ(handler.getSlideCount(), 0);
    handler.setConnected(true);
    process("PRESENTATIONSWITCHSLIDE|2|20");
    sender->sent.clear();

    EXPECT_EQ(handler.getTitleForSlide(2), "");
    EXPECT_EQ(handler.getNotesForSlide(2), "");
    EXPECT_EQ(handler.getFrameCountForSlide(2), 0);
    EXPECT_TRUE(cacheContents().empty());
    EXPECT_FALSE(handler.getImageDataForSlide(2));
    // Neither the old picture nor the old request stamps hold back the new computer's slides.
    handler.loadPresentationSlide(2);
    handler.loadPresentationSlide(3);
    EXPECT_EQ(sender->sent, requests({2, 3}));
}

// The show counts as running, but the current index and the slide count are taken over only when a
// presentation delegate is set, so both remain 0.
TEST_F(SlideCacheTest, WithoutARemoteTheCountersStay) {
    handler.setPresentationDelegate({});
    process("PRESENTATIONSWITCHSLIDE|4|9");
    EXPECT_TRUE(handler.isSlideShowRunning());
    EXPECT_EQ(handler.getSlideIndex(), 0);
    EXPECT_EQ(handler.getSlideCount(), 0);
}

// The computer switching to a presentation starts a fresh show, with or without one running.
TEST_F(SlideCacheTest, SwitchingToPresentationModeStartsAnEmptyCache) {
    handler.processCommand(wire("SWITCHMODE|PRESENTATION|Keynote|com.example.keynote|42"));
    EXPECT_TRUE(handler.isSlideShowRunning());

    process("PRESENTATIONSWITCHSLIDE|1|5");
    received("Slide1.jpg", "x");
    process("PRESENTATIONSLIDEINFO|1,1,n,t,Slide1.jpg");
    // Puts a stamp on slide 2, which a fresh show must not inherit.
    handler.loadPresentationSlide(2);
    ASSERT_EQ(cacheContents().size(), 1u);

    handler.processCommand(wire("SWITCHMODE|PRESENTATION|Keynote|com.example.keynote|42"));
    EXPECT_TRUE(handler.isSlideShowRunning());
    EXPECT_TRUE(cacheContents().empty());
    EXPECT_EQ(handler.getTitleForSlide(1), "");
    EXPECT_EQ(handler.getNotesForSlide(1), "");
    // The mode switch resets the count too; it stays 0 until the next PRESENTATIONSWITCHSLIDE
    // brings a new one.
    EXPECT_EQ(handler.getSlideCount(), 0);

    // Other modes leave the show alone.
    process("PRESENTATIONSWITCHSLIDE|2|5");
    process("PRESENTATIONSLIDEINFO|2,1,n2,t2,");
    handler.processCommand(wire("SWITCHMODE|MEDIA|Player|com.example.player|7"));
    EXPECT_EQ(handler.getTitleForSlide(2), "t2");

    // The request stamps went with the old show: slide 2 may be asked for again at once.
    sender->sent.clear();
    handler.processCommand(wire("SWITCHMODE|PRESENTATION|Keynote|com.example.keynote|42"));
    process("PRESENTATIONSWITCHSLIDE|2|5");
    handler.loadPresentationSlide(2);
    // Counts just the request for slide 2, so other records sent since the clear do not affect the
    // result.
    EXPECT_EQ(std::count(sender->sent.begin(), sender->sent.end(), slideRequest(2)), 1);
}

// --- Requests and prefetch ----------------------------------------------------------------------

struct PrefetchCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    int previous;  // 0: the first prefetch of the show
    int n;
    // Changes more than the name suggests: slide n is requested either way. With it set, the
    // slides right beside n follow; without it, those are skipped and the ones two and three away
    // are taken.
    bool includeSelf;
    // Slide numbers in the order they must be requested.
    std::vector<int> sent;
};

// SlideCacheTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class PrefetchTest : public SlideCacheTest, public testing::WithParamInterface<PrefetchCase> {};

TEST_P(PrefetchTest, RequestsTheNeighboursInTheDirectionOfTravel) {
    const auto& c = GetParam();
    // Starting at slide 1 does not count as a prefetch: a first call for slide 5 still looks both
    // ways instead of treating 1 to 5 as forward travel.
    process("PRESENTATIONSWITCHSLIDE|1|20");
    // Sets the slide that the direction is worked out from. Its own requests are cleared below,
    // and only the call for c.n is checked.
    if (c.previous != 0) handler.loadPreSlidesForIndex(c.previous, c.includeSelf);
    // Earlier requests have aged past the interval: only the rule decides.
    clock.advance(CorvaneProtocolHandler::kSlideRequestInterval + 1);
    sender->sent.clear();

    handler.loadPreSlidesForIndex(c.n, c.includeSelf);

    std::vector<std::string> expected;
    for (int n : c.sent) expected.push_back(slideRequest(n));
    EXPECT_EQ(sender->sent, expected);
}

// With n at 6 after 5, the forward list is 6, 5, 7, 8: the slide itself, both neighbours, then one
// more ahead. Going back from 9 to 8 mirrors it as 8, 7, 9, 6. Numbers outside 1 to 20 are dropped
// without replacement, so a first prefetch at slide 1 would be 1, 0, 2, -1, 3 and sends 1, 2, 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, PrefetchTest,
    testing::Values(PrefetchCase{"FirstWithoutSelf", 0, 5, false, {5, 3, 2, 7, 8}},
                    PrefetchCase{"FirstWithSelf", 0, 5, true, {5, 4, 6, 3, 7}},
                    PrefetchCase{"ForwardWithSelf", 5, 6, true, {6, 5, 7, 8}},
                    PrefetchCase{"ForwardWithoutSelf", 5, 6, false, {6, 8, 9}},
                    PrefetchCase{"BackwardWithSelf", 9, 8, true, {8, 7, 9, 6}},
                    PrefetchCase{"BackwardWithoutSelf", 9, 8, false, {8, 6, 5}},
                    PrefetchCase{"SameSlideWithSelf", 5, 5, true, {5, 4, 6}},
                    PrefetchCase{"EdgesAreCut", 0, 1, true, {1, 2, 3}},
                    PrefetchCase{"LastSlide", 0, 20, false, {20, 18, 17}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SlideCacheTest, ASlideIsRequestedAtMostOncePerInterval) {
    process("PRESENTATIONSWITCHSLIDE|1|5");
    handler.loadPresentationSlide(3);
    // Half a unit short of the interval, so the second call sends nothing. The later advance of
    // 1.5 puts the third call one unit past the interval, counted from the first request.
    clock.advance(CorvaneProtocolHandler::kSlideRequestInterval - 0.5);
    handler.loadPresentationSlide(3);
    EXPECT_EQ(sender->sent, requests({3}));
    clock.advance(1.5);
    handler.loadPresentationSlide(3);
    EXPECT_EQ(sender->sent, requests({3, 3}));
}

TEST_F(SlideCacheTest, ACachedSlideIsServedNotRequested) {
    process("PRESENTATIONSWITCHSLIDE|1|5");
    received("Slide2.jpg", "x");
    process("PRESENTATIONSLIDEINFO|2,1,,,Slide2.jpg");
    // The info record itself reported slide 2; without this the check below could not tell that
    // report from the one made when the cached slide is served.
    remote->slideInfos.clear();

    // 0, 6 and -1 lie outside this five-slide show and are ignored. Slide 2 is in the cache, so
    // the remote is told at once and nothing is sent.
    for (int n : {0, 2, 6, -1}) handler.loadPresentationSlide(n);
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_EQ(remote->slideInfos, std::vector<int>{2});
}

// The cache holds no more than its limit, as the received files it is taken from: whole
// slides farthest from the one shown go first, and a slide gone is asked for again.
TEST_F(SlideCacheTest, PastItsLimitTheSlidesFarthestFromTheOneShownGo) {
    // Each slide stored below takes 30 + 10 = 40 bytes, so a third one brings the total to 120 and
    // forces one out.
    handler.setSlideCacheLimit(100);
    process("PRESENTATIONSWITCHSLIDE|5|12");
    // Slide 5 is shown throughout. Storing 9 ties it with 1 at distance 4, and 1 goes because 9
    // has just arrived. Storing 6 then drops 9. Storing 12, at distance 7, drops 6 at distance 1,
    // since neither the new slide nor the one shown is given up.
    const struct {
        int stored;
        std::vector<std::string> held;  // 40 bytes a slide: two fit
    } steps[] = {
        {1, {"Slide1-2.jpg", "Slide1.jpg"}},
        {5, {"Slide1-2.jpg", "Slide1.jpg", "Slide5-2.jpg", "Slide5.jpg"}},
        {9, {"Slide5-2.jpg", "Slide5.jpg", "Slide9-2.jpg", "Slide9.jpg"}},       // as far as 1, but just stored
        {6, {"Slide5-2.jpg", "Slide5.jpg", "Slide6-2.jpg", "Slide6.jpg"}},
        {12, {"Slide12-2.jpg", "Slide12.jpg", "Slide5-2.jpg", "Slide5.jpg"}},   // the one stored stays
    };
    for (const auto& step : steps) {
        const std::string name = "Slide" + std::to_string(step.stored);
        received(name + ".jpg", std::string(30, 'p'));
        received(name + "-2.jpg", std::string(10, 's'));
        process("PRESENTATIONSLIDEINFO|" + std::to_string(step.stored) + ",1,,," + name + ".jpg");
        auto held = cacheContents();
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, step.held) << step.stored;
    }
    handler.loadPresentationSlide(6);
    handler.loadPresentationSlide(12);
    // Slide 6 was trimmed and is asked for again, while 12 is still held and needs no request.
    EXPECT_EQ(sender->sent, requests({6}));
    EXPECT_EQ(handler.allocImageDataArrayForSlide(12),
              (std::vector<pf::Data>{bytes(std::string(30, 'p')), bytes(std::string(10, 's'))}));
}

// Build steps under names of the server's own choosing belong to no slide: however they
// start, they go first, and the slide shown cannot shelter them past the limit.
TEST_F(SlideCacheTest, StepsUnderOtherNamesAreTrimmedBeforeAnySlide) {
    handler.setSlideCacheLimit(100);
    process("PRESENTATIONSWITCHSLIDE|5|12");
    // All five stems are sent for slide 5, and some closely resemble its real file names. The main
    // picture is cached as Slide5.jpg whatever it was called, but the steps keep the sender's
    // stem.
    for (const std::string stem : {"Slide5a", "Slide5-9", "Slide05", "Slide5b", "Slide5-x"}) {
        SCOPED_TRACE(stem);
        received(stem + ".jpg", std::string(30, 'p'));
        received(stem + "-2.jpg", std::string(40, 's'));
        process("PRESENTATIONSLIDEINFO|5,1,,," + stem + ".jpg");
        // Hides the bytes() helper inside this loop, which is why the picture is compared through
        // cached(). After the second stem the cache would hold 30 + 40 + 40 = 110 bytes, so an
        // older step has to go.
        std::uint64_t bytes = 0;
        for (const auto& name : cacheContents()) {
            bytes += pf::FileUtil::attributesOfItem(CorvaneProtocolHandler::slideDirectory() + "/" + name)->size;
        }
        EXPECT_LE(bytes, 100u);
        EXPECT_EQ(cached("Slide5.jpg"), std::string(30, 'p'));
    }
}

// Empty pictures cost the byte limit nothing: the files are held to a count of their own,
// trimmed as the bytes are (steps under other names, then the slides farthest from the one
// shown), and the slide shown stays.
TEST_F(SlideCacheTest, PastItsFileCountTheSlidesFarthestFromTheOneShownGo) {
    handler.setSlideCacheFileLimit(4);
    process("PRESENTATIONSWITCHSLIDE|5|12");
    received("Slide5.jpg", "");
    process("PRESENTATIONSLIDEINFO|5,1,,,Slide5.jpg");
    for (int i = 0; i < 20; ++i) {
        const std::string stem = "Flood" + std::to_string(i);
        received(stem + ".jpg", "");
        received(stem + "-2.jpg", "");
        // Cycles through slides 6, 7, 8 and 9. Each round brings a picture, stored under the
        // slide's own name, and a step that keeps its Flood name.
        process("PRESENTATIONSLIDEINFO|" + std::to_string(i % 4 + 6) + ",1,,," + stem + ".jpg");
        EXPECT_LE(cacheContents().size(), 4u) << stem;
        EXPECT_EQ(cached("Slide5.jpg"), "") << stem;
    }
    auto held = cacheContents();
    std::sort(held.begin(), held.end());
    // The last round, i = 19, stores slide 9. The cache held 5, 6, 7 and 8 before it; the new step
    // goes first, then slide 8, the farthest from 5 apart from the one just stored.
    EXPECT_EQ(held, (std::vector<std::string>{"Slide5.jpg", "Slide6.jpg", "Slide7.jpg", "Slide9.jpg"}));
}

// Step 1 is the main picture and has no suffix, the same as leaving the step out; from step 2 on
// the number is appended. These paths must agree with the names used when files are moved into the
// cache.
TEST_F(SlideCacheTest, SlidePaths) {
    const std::string dir = pf::Directories::temporaryDirectory() + "/slides";
    EXPECT_EQ(CorvaneProtocolHandler::slideDirectory(), dir);
    EXPECT_EQ(handler.slidePathForIndex(7), dir + "/Slide7.jpg");
    EXPECT_EQ(handler.slidePathForIndex(7, 1), dir + "/Slide7.jpg");
    EXPECT_EQ(handler.slidePathForIndex(7, 3), dir + "/Slide7-3.jpg");
}

// --- Records too short or malformed -------------------------------------------------------------

struct MalformedSlideCase {
    const char* record;
    std::vector<int> slideInfos;  // what reached gotSlideInfoForIndex
    int slideLists;
    // How many PRESENTATIONINFO texts reached the remote.
    std::size_t infos;
};

class MalformedSlideRecordTest : public SlideCacheTest, public testing::WithParamInterface<MalformedSlideCase> {};

// Each record runs against a show at slide 2 of 8, so a half-applied one would be seen in the
// index, the count, the notes or the cache. The setup's own change is cleared first, so a change
// seen afterwards comes from the record under test.
TEST_P(MalformedSlideRecordTest, ChangesNothingBeyondWhatItCarries) {
    const auto& c = GetParam();
    process("PRESENTATIONSWITCHSLIDE|2|8");
    remote->changes.clear();

    EXPECT_TRUE(process(c.record));

    EXPECT_TRUE(remote->changes.empty());
    EXPECT_TRUE(handler.isSlideShowRunning());
    EXPECT_EQ(handler.getSlideIndex(), 2);
    EXPECT_EQ(handler.getSlideCount(), 8);
    EXPECT_EQ(remote->slideInfos, c.slideInfos);
    EXPECT_EQ(remote->slideLists, c.slideLists);
    EXPECT_EQ(remote->infos.size(), c.infos);
    EXPECT_TRUE(handler.getPresentationNotes().empty());
    EXPECT_TRUE(cacheContents().empty());
    EXPECT_TRUE(sender->sent.empty());
}

// A switch needs two readable numbers: a lone 0 does not end the show, and a count too large for
// an int also discards the valid 3 beside it. Slide info needs the picture field to be present, if
// only empty, so "1,1,n,t" is one field short. A slide list with a body is reported to the remote
// even when no entry in it is usable; one without a body is not.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedSlideRecordTest,
    testing::Values(MalformedSlideCase{"PRESENTATIONSWITCHSLIDE", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSWITCHSLIDE|0", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSWITCHSLIDE|x|y", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSWITCHSLIDE||", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSWITCHSLIDE|3|99999999999", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONINFO", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDEINFO", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDEINFO|", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDEINFO|1,1,n,t", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDEINFO|;;,,,", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDEINFO|one,1,n,t,Slide1.jpg", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDEINFO|,1,n,t,", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDELIST", {}, 0, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDELIST|1", {}, 1, 0},
                    MalformedSlideCase{"PRESENTATIONSLIDELIST|;;", {}, 1, 0}));

// The command word must match whole and in upper case: a lower-case spelling, a longer word and an
// empty record all give false and reach no delegate.
TEST_F(SlideCacheTest, OtherCommandWordsAreNotTaken) {
    for (const char* record : {"", "APPLIST|A,1,k", "presentationinfo|x", "PRESENTATIONINFOS|x"}) {
        EXPECT_FALSE(process(record)) << record;
    }
    EXPECT_TRUE(remote->infos.empty());
}

} // namespace
} // namespace trevlin::test
