/*
 * Drives the clipboard side of the protocol handler from both ends: update records handed in as
 * the dispatch would, and local pasteboard changes sent out. An incoming record is read on a
 * clipboard queue and applied later on the main queue, so the tests wait for a visible outcome or
 * send a barrier text and check once it has been applied. Results are read from the shared
 * pasteboard, the application's alerts, the image cards, the call log and the sent records.
 * Several of these carry over from one step to the next, hence the counts taken beforehand and the
 * clearing between rows.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PhotoLibrary.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/image/Image.h"
#include "platform/image/ImageCodec.h"
#include "platform/device/Pasteboard.h"
#include "platform/values/Text.h"
#include "platform/device/UrlOpener.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Window.h"
#include "tests/connection/ClipboardFakes.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/HeapLimit.h"

namespace trevlin {
namespace {

using Handler = CorvaneProtocolHandler;
using Kind = ClipboardText::Kind;
using test::CallLog;
using test::FakeMainDelegate;
using test::ClipRecordingSender;
using test::FakeImageAlert;
using test::FolderFileStore;

// A solid picture of the given size, as PNG bytes.
pf::Data pngOf(int width, int height) {
    // Four bytes a pixel, fully opaque. The outbound picture test looks for this same colour after
    // the JPEG round trip, so the two have to change together.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {200, 30, 40, 255});
    return pf::Image::create(width, height, 1.0, std::move(rgba))->pngData();
}

// The picture above with a header claiming `width` x `height`: what decoding a picture of
// that size would cost shows without the test making one.
pf::Data pngClaiming(int width, int height) {
    // The file still holds the pixel data of a 2 x 2 picture, so only its header can be read at
    // the claimed size.
    pf::Data png = pngOf(2, 2);
    // PNG stores its numbers with the highest byte first: 7680 is 0x1E00 and is written as 00 00
    // 1E 00.
    const auto put = [&png](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    // The header chunk's width and height, then its check value over its type and fields.
    put(16, static_cast<std::uint32_t>(width));
    put(20, static_cast<std::uint32_t>(height));
    // CRC-32 as PNG defines it: the register starts with all bits set and is inverted at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    // Bytes 12 to 28 are the four of the chunk type and the thirteen of its fields; the check
    // value follows at 29. The chunk's length, at 8 to 11, is not covered.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when the bit shifted out is set.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // With a stale check value a reader may reject the header as damaged, and the size limit would
    // not be what is tested.
    put(29, ~crc);
    return png;
}

std::string item(std::string_view kind, std::string_view value) {
    return std::string(kind) + RecordFormat::kListFieldSeparator + std::string(value);
}

// The opener is shared and its list keeps growing, so a test notes the size before a step and
// looks only at what was added. The min keeps the start within the list should it have become
// shorter.
std::vector<std::string> urlsOpenedSince(std::size_t before) {
    const auto all = pf::UrlOpener::shared().openedURLs();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
}

// One handler with sync and alerts on, a key window in a fresh application, a folder of
// received files and a recording image alert, in a home of its own.
class ClipboardTest : public testing::Test {
protected:
    ClipboardTest() {
        // The application is replaced before the window is made key, so that the window belongs to
        // this test's application and no alerts of an earlier test are visible.
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
        handler->setRecordSender(sender);
        handler->setDelegate(delegate);
        handler->setReceivedFileStore(files);
        // The factory keeps a pointer to the fixture and adds to cards, so the handler must not
        // outlive either.
        handler->setImageAlertFactory([this] {
            cards.push_back(std::make_shared<FakeImageAlert>());
            return cards.back();
        });
        handler->setClipboardOptionOn(true, true);
        // Setting the options sends option records of its own. They are dropped here so that a
        // test finds only what it caused.
        sender->sent.clear();
    }
    // The handler goes first, while the window and the application it shows things in still exist.
    // Left to the members' own destruction, both would go after the shared application was
    // cleared.
    ~ClipboardTest() override {
        handler.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }

    // Hands the handler one record, as the dispatch does.
    bool receiveRecord(const std::vector<std::string>& fields) {
        // The views point into the caller's strings, which need to last only for this call; work
        // done later cannot rely on them.
        Handler::Fields views(fields.begin(), fields.end());
        return handler->processClipboardRecord(views);
    }
    // Views of the caller's text, as the dispatch hands them: a list of a hundred megabytes is
    // not copied on the way.
    void receive(std::string_view list) {
        // A failed ASSERT returns from this helper only. The calling test carries on, so a wait
        // after it may fail too.
        ASSERT_TRUE(handler->processClipboardRecord(Handler::Fields{CommandWords::kClipboardUpdate, list}));
    }

    static std::shared_ptr<pf::Pasteboard> pasteboard() { return pf::Pasteboard::generalPasteboard(); }
    // The list belongs to whichever application is shared at the moment, so replacing the
    // application empties it.
    static const std::vector<std::shared_ptr<pf::AlertView>>& alerts() {
        return pf::Application::shared().visibleAlerts();
    }
    // Cards are never removed from the list, so once a test has been given a picture card this
    // stays true. Such a test has to wait on something narrower, such as the log.
    bool offered() const { return !alerts().empty() || !cards.empty(); }
    // Waits until the handler has floated `count` status texts or shows an alert.
    bool waitForOutcome(std::size_t count = 1) {
        // Counts the calls since the log was last cleared. Without clearing it, or with an alert
        // still up, the wait ends at once and proves nothing about the new record.
        return pf::test::runUntil([&] { return log.calls.size() >= count || offered(); });
    }
    // Sends a plain text with alerts off and waits for it: all clipboard work handed over
    // before it has then been applied (the handler keeps the order). Waits for the text itself,
    // as work before it may float a status of its own first. Leaves out of the sent records the
    // option records it causes.
    void barrier() {
        const std::size_t sentBefore = sender->sent.size();
        const bool alertsOn = handler->clipboardAlertOn();
        // With alerts off the barrier cannot put up an alert itself. It does float a "Text Clip"
        // status, and it writes the pasteboard once; callers count both.
        handler->setClipboardOptionOn(true, false);
        // The running number makes each text new, so the text of an earlier barrier cannot end the
        // wait early.
        const std::string text = "barrier " + std::to_string(++barriers);
        receive(item("TEXT", text));
        ASSERT_TRUE(pf::test::runUntil([&] { return pasteboard()->string() == text; }));
        // Only the alert setting is put back: sync stays on after a barrier, even when the test
        // had turned it off.
        handler->setClipboardOptionOn(true, alertsOn);
        const auto isOption = [](const std::string& record) { return record.rfind("SETOPTION", 0) == 0; };
        // The search starts at the count taken on entry, so option records sent before the barrier
        // stay visible to the test.
        sender->sent.erase(std::remove_if(sender->sent.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                                          sender->sent.end(), isOption),
                           sender->sent.end());
    }
    void writeReceivedFile(const std::string& name, const pf::Data& bytes) const {
        ASSERT_TRUE(pf::FileUtil::writeAtomically(files->folder() + "/" + name, bytes));
    }

    // Declared first because the folder in files is made under the temporary directory while the
    // members are being initialised, and so that the home is the last member to go.
    pf::test::TempHome home;
    pf::ManualClock clock;
    // The driver is built on the clock above it, just as the delegate below is built on the log;
    // the order of these declarations matters.
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<ClipRecordingSender> sender = std::make_shared<ClipRecordingSender>();
    CallLog log;
    std::shared_ptr<FakeMainDelegate> delegate = std::make_shared<FakeMainDelegate>(log);
    std::shared_ptr<FolderFileStore> files =
        std::make_shared<FolderFileStore>(pf::Directories::temporaryDirectory() + "/received");
    std::vector<std::shared_ptr<FakeImageAlert>> cards;
    std::unique_ptr<Handler> handler = std::make_unique<Handler>();
    int barriers = 0;
};

TEST_F(ClipboardTest, TextGoesToThePasteboardAndIsOfferedByKind) {
    const struct {
        const char* text;
        bool alerts;
        Kind kind;
        const char* title;    // null: no alert, the status text instead
        const char* message;
    } cases[] = {
        {"555-1234", true, Kind::PhoneNumber, "Clipboard Phone #", "Would you like to call: \n555-1234?"},
        {"5551234", true, Kind::Text, nullptr, nullptr},
        {"  www.example.com  ", true, Kind::WebAddress, "Clipboard URL",
         "Would you like to open this URL in Safari? \nwww.example.com"},
        {"1 Main St\nSpringfield\nIL 62704", true, Kind::PostalAddress, "Clipboard Address",
         "Would you like to open this address in Maps? \n1 Main St\nSpringfield\nIL 62704"},
        {"Main St\nSpringfield\nIllinois", true, Kind::Text, nullptr, nullptr},
        {"555-1234", false, Kind::Text, nullptr, nullptr},
        {"www.example.com", false, Kind::Text, nullptr, nullptr},
        {"h\xC3\xA9llo \xF0\x9F\x98\x80", true, Kind::Text, nullptr, nullptr},
    };
    // All rows share one handler, so each has to leave it without a pending alert; otherwise the
    // next offer would be held back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pf::Application::setShared(std::make_shared<pf::Application>());
        log.calls.clear();
        handler->setClipboardOptionOn(true, c.alerts);
        receive(item("TEXT", c.text));
        ASSERT_TRUE(waitForOutcome());

        EXPECT_EQ(pasteboard()->string(), c.text);
        // The length is counted in UTF-16 units, not bytes: the last row has 11 bytes but 8 units,
        // as the accented letter is one and the emoji two.
        EXPECT_EQ(pf::UserDefaults::standardUserDefaults().integerForKey(Handler::kClipboardTextLengthKey),
                  static_cast<std::int64_t>(pf::utf16Length(c.text)));
        // With alerts off the kind stays Text even for a text shaped like a phone number, since
        // nothing is offered.
        EXPECT_EQ(handler->clipboardTypeID(), c.kind);
        if (c.title == nullptr) {
            EXPECT_EQ(log.calls, std::vector<std::string>{"status|Text Clip"});
            EXPECT_TRUE(alerts().empty());
            continue;
        }
        EXPECT_TRUE(log.calls.empty());
        ASSERT_EQ(alerts().size(), 1u);
        const auto& alert = *alerts().front();
        EXPECT_EQ(alert.title(), c.title);
        EXPECT_EQ(alert.message(), c.message);
        EXPECT_EQ(alert.tag(), Handler::kClipboardAlertTag);
        EXPECT_EQ(alert.numberOfButtons(), 2);
        EXPECT_EQ(alert.buttonTitleAtIndex(0), "No");
        EXPECT_EQ(alert.buttonTitleAtIndex(1), "Yes");
        EXPECT_TRUE(handler->clipboardAlertIsShowing());
        // Answers "No" without the button. Replacing the application removes the alert from view,
        // but the handler keeps its own note that one is showing, and this call ends that.
        handler->handleClipboardType(false);
    }
}

TEST_F(ClipboardTest, AnswersOpenOnlySafeURLs) {
    // The last three rows are shaped like web addresses and so raise the alert, yet no web URL can
    // be made of them; "Yes" then opens nothing and still closes the alert.
    const struct {
        const char* text;
        const char* button;
        std::vector<std::string> opened;
    } cases[] = {
        {"(555) 123.4567", "Yes", {"tel:555-1234567"}},
        {"(555) 123.4567", "No", {}},
        {"www.example.com", "Yes", {"http://www.example.com"}},
        {"https://example.com/a?b=1", "Yes", {"https://example.com/a?b=1"}},
        {"1 Main St\nSpringfield\nIL 62704", "Yes",
         {std::string(ClipboardText::kMapsDirectionsURL) + "1%20Main%20St%0ASpringfield%0AIL%2062704"}},
        {"wwwjavascript:alert(1)//http://a", "Yes", {}},
        {"www.file:///etc/passwd http://x", "Yes", {}},
        {"https://", "Yes", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.button);
        receive(item("TEXT", c.text));
        ASSERT_TRUE(waitForOutcome());
        ASSERT_EQ(alerts().size(), 1u);
        // Taken after the alert is up and before the answer, so that only what the button opens is
        // counted.
        const std::size_t before = pf::UrlOpener::shared().openedURLs().size();
        ASSERT_TRUE(driver.answerAlert(c.button));
        EXPECT_EQ(urlsOpenedSince(before), c.opened);
        EXPECT_FALSE(handler->clipboardAlertIsShowing());
        // This also lets the next row begin: an alert left in the list would end its wait before
        // its own text had arrived.
        EXPECT_TRUE(alerts().empty());
    }
}

TEST_F(ClipboardTest, ChangesAreAppliedOnTheMainQueueInArrivalOrder) {
    // With alerts off each of the three texts floats a status, which gives the wait below
    // something to count.
    handler->setClipboardOptionOn(true, false);
    const auto changeCount = pasteboard()->changeCount();
    for (const char* text : {"one", "two", "three"}) receive(item("TEXT", text));
    // Nothing has changed before the main loop runs the queued changes.
    EXPECT_EQ(pasteboard()->changeCount(), changeCount);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(pf::UserDefaults::standardUserDefaults().objectForKey(Handler::kClipboardTextLengthKey).isNil());

    // Waiting for three statuses, not one, makes sure that the last text has been applied before
    // the pasteboard is read.
    ASSERT_TRUE(waitForOutcome(3));
    EXPECT_EQ(pasteboard()->string(), "three");
    // Three more changes show that each text was written in its turn and none was skipped in
    // favour of the latest.
    EXPECT_EQ(pasteboard()->changeCount(), changeCount + 3);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"status|Text Clip", "status|Text Clip", "status|Text Clip"}));
    EXPECT_FALSE(log.offMainThread);
    EXPECT_FALSE(files->askedOffMain);
}

TEST_F(ClipboardTest, OneAlertAtATimeAndItKeepsWhatItOffered) {
    receive(item("TEXT", "555-1234"));
    ASSERT_TRUE(waitForOutcome());
    receive(item("TEXT", "1 Main St\nSpringfield\nIL 62704"));
    // The second text raises nothing that could be waited for, so the barrier shows that its turn
    // has come and gone.
    barrier();
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts().front()->title(), "Clipboard Phone #");

    const std::size_t before = pf::UrlOpener::shared().openedURLs().size();
    ASSERT_TRUE(driver.answerAlert("Yes"));
    // By now the pasteboard holds the barrier's text. The number opened is the one the alert
    // offered, so the handler must keep it and not read the pasteboard again on "Yes".
    EXPECT_EQ(urlsOpenedSince(before), std::vector<std::string>{"tel:555-1234"});

    receive(item("TEXT", "www.example.com"));
    // Waits for the alert itself: the barrier has already left a status in the log, which would
    // satisfy waitForOutcome at once.
    ASSERT_TRUE(pf::test::runUntil([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts().front()->title(), "Clipboard URL");
}

TEST_F(ClipboardTest, PictureIsDecodedKeptOfferedAndSavedOnOK) {
    writeReceivedFile("clip.png", pngOf(12, 7));
    receive(item("IMAGE", "clip.png"));
    ASSERT_TRUE(waitForOutcome());

    ASSERT_EQ(cards.size(), 1u);
    const auto& card = *cards.front();
    EXPECT_TRUE(card.setOnMain);
    EXPECT_EQ(card.title, "Would you like to save this image to your photo library?");
    ASSERT_TRUE(card.image);
    EXPECT_EQ(card.image->pixelWidth(), 12);
    EXPECT_EQ(card.view->superview(), window);
    EXPECT_EQ(handler->clipboardTypeID(), Kind::Image);
    EXPECT_EQ(handler->lastClipImage(), card.image);
    EXPECT_TRUE(handler->clipboardAlertIsShowing());
    EXPECT_TRUE(log.calls.empty());
    // A received file is used up by reading it; the pasteboard and the handler hold the picture
    // from here on.
    EXPECT_FALSE(pf::FileUtil::fileExists(files->folder() + "/clip.png"));
    const auto stored = pasteboard()->imageData();
    ASSERT_TRUE(stored);
    // Pixels are compared and not file bytes, because the same picture may be encoded in more than
    // one way.
    const auto onPasteboard = pf::Image::fromData(*stored);
    ASSERT_TRUE(onPasteboard);
    EXPECT_EQ(onPasteboard->rgba(), card.image->rgba());

    card.close(true);
    EXPECT_FALSE(card.view->superview());
    EXPECT_FALSE(handler->clipboardAlertIsShowing());
    // The save ends some time after the answer, and the photo directory may not exist until then,
    // so a missing listing counts as not yet.
    std::optional<std::vector<std::string>> saved;
    ASSERT_TRUE(pf::test::runUntil([&] {
        saved = pf::FileUtil::contentsOfDirectory(PhotoLibrary::directory());
        return saved && !saved->empty();
    }));
    ASSERT_EQ(saved->size(), 1u);
    const auto bytes = pf::FileUtil::readFile(PhotoLibrary::directory() + "/" + saved->front());
    ASSERT_TRUE(bytes);
    const auto kept = pf::Image::fromData(*bytes);
    ASSERT_TRUE(kept);
    // Equal pixels mean that the picture is saved without loss.
    EXPECT_EQ(kept->rgba(), card.image->rgba());
}

TEST_F(ClipboardTest, PictureCancelledOrWithoutAlertsIsOnlyKept) {
    writeReceivedFile("a.png", pngOf(3, 3));
    receive(item("IMAGE", "a.png"));
    ASSERT_TRUE(waitForOutcome());
    ASSERT_EQ(cards.size(), 1u);
    cards.front()->close(false);
    EXPECT_FALSE(cards.front()->view->superview());
    EXPECT_FALSE(handler->clipboardAlertIsShowing());
    // Not even the directory is made when the offer is declined, so its absence shows that no save
    // was begun.
    EXPECT_FALSE(pf::FileUtil::fileExists(PhotoLibrary::directory()));

    handler->setClipboardOptionOn(true, false);
    writeReceivedFile("b.png", pngOf(5, 4));
    receive(item("TEXT", "caption") + RecordFormat::kListItemSeparator + item("IMAGE", "b.png"));
    // The card of the first picture is still in the list and would end waitForOutcome at once, so
    // this waits on the log.
    ASSERT_TRUE(pf::test::runUntil([&] { return !log.calls.empty(); }));
    // A record with both a text and a picture floats one status, for the picture.
    EXPECT_EQ(log.calls, std::vector<std::string>{"status|Image Clip"});
    EXPECT_EQ(cards.size(), 1u);
    // The kind describes what is offered, and with alerts off it is Text even though a picture was
    // kept.
    EXPECT_EQ(handler->clipboardTypeID(), Kind::Text);
    ASSERT_TRUE(handler->lastClipImage());
    EXPECT_EQ(handler->lastClipImage()->pixelWidth(), 5);
    // As on the device, the picture replaces the text on the pasteboard.
    EXPECT_FALSE(pasteboard()->string());
    ASSERT_TRUE(pasteboard()->imageData());
}

// A screen's picture, up to an 8K screen's, reaches the pasteboard; a larger
// one, though its file is small, is not kept. Each case's file is gone once read.
TEST_F(ClipboardTest, PicturesAreTakenUpToAScreensSize) {
    // Each refused row is just over one limit: 7681 is one past the longest side, in either
    // direction, and 7680 x 4321 is one row past the 33,177,600 pixels of 7680 x 4320.
    const struct {
        int width;
        int height;
        bool kept;
    } cases[] = {
        {7680, 4320, true}, {7681, 1, false}, {1, 7681, false}, {7680, 4321, false},
    };
    handler->setClipboardOptionOn(true, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        {
            // One colour: a few hundred kilobytes of file for up to 130 MB of pixels.
            std::string error;
            // The raw pixels and the encoded file live only in this block, so the test does not
            // hold them while the handler decodes its own copy.
            const std::vector<std::uint8_t> rgba(std::size_t(c.width) * std::size_t(c.height) * 4, 90);
            const pf::Data png = pf::ImageCodec::encodePng(c.width, c.height, rgba, error);
            ASSERT_FALSE(png.empty()) << error;
            writeReceivedFile("big.png", png);
        }
        const auto before = handler->lastClipImage();
        const auto changeCount = pasteboard()->changeCount();
        log.calls.clear();
        receive(item("IMAGE", "big.png"));
        // A refused picture floats no status, so only the barrier can tell that its record has
        // been dealt with.
        barrier();
        EXPECT_FALSE(pf::FileUtil::fileExists(files->folder() + "/big.png"));
        if (!c.kept) {
            // A refusal leaves the picture kept earlier in place; it does not clear it.
            EXPECT_EQ(handler->lastClipImage().get(), before.get());
            EXPECT_EQ(log.calls, std::vector<std::string>{"status|Text Clip"});  // the barrier's
            EXPECT_EQ(pasteboard()->changeCount(), changeCount + 1);
            continue;
        }
        const auto kept = handler->lastClipImage();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->pixelWidth(), c.width);
        EXPECT_EQ(kept->pixelHeight(), c.height);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"status|Image Clip", "status|Text Clip"}));
        // One change for the picture and one for the barrier's text. A refused picture leaves just
        // the second.
        EXPECT_EQ(pasteboard()->changeCount(), changeCount + 2);
    }
}

// Pictures cost their pixels only when kept: one with more pixels than an 8K screen is refused
// from its header, and of a record's pictures only the last that decodes is decoded. The
// handler runs in a child whose heap cannot grow by the 130 MiB and more such pixels take.
// Every picture's file is gone once read.
TEST_F(ClipboardTest, OnlyThePictureKeptHasItsPixelsTaken) {
    // Forking a process that already has several threads is unreliable. In this style the child
    // starts the test program afresh and runs this test from the top to its own EXPECT_EXIT, so
    // everything before that point happens again there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both sides are within the limit of 7680, so only the number of pixels, 58,982,400, can get
    // this one refused.
    const auto wide = pngClaiming(7680, 7680);
    const auto screen = pngClaiming(7680, 4320);
    // Makes sure that the altered headers can be read; otherwise a refusal might only mean a
    // damaged file.
    ASSERT_EQ(pf::Image::pixelSizeOf(wide), (pf::Size{7680, 7680}));
    ASSERT_EQ(pf::Image::pixelSizeOf(screen), (pf::Size{7680, 4320}));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, pf::Data>> pictures;  // a record's, in order
        int keptWidth;  // 0: none kept
    };
    // Where the last picture is refused or is none at all, the one before it is kept. The rows
    // with screen.png have an allowed size, but its pixels take 132,710,400 bytes, so decoding it
    // would break the heap limit.
    const Case cases[] = {
        {"more pixels than a screen", {{"wide.png", wide}}, 0},
        {"a screen's before a small one", {{"screen.png", screen}, {"last.png", pngOf(3, 2)}}, 3},
        {"a small one before one refused", {{"first.png", pngOf(5, 2)}, {"wide.png", wide}}, 5},
        {"a small one before no picture", {{"first.png", pngOf(5, 2)}, {"junk.png", pf::Data{'n', 'o'}}}, 5},
        {"three, the last kept",
         {{"screen.png", screen}, {"first.png", pngOf(5, 2)}, {"last.png", pngOf(3, 2)}},
         3},
    };
    // Runs in the child; its answer is the child's exit status, 0 when all went well.
    const auto receiveInABoundedHeap = [this](const Case& c) -> int {
        handler->setClipboardOptionOn(true, false);
        barrier();  // the clipboard queue's thread runs before the heap is bounded
        std::string list;
        for (const auto& [name, bytes] : c.pictures) {
            writeReceivedFile(name, bytes);
            if (!list.empty()) list += RecordFormat::kListItemSeparator;
            list += item("IMAGE", name);
        }
        // 64 MiB of growth leaves room for the small pictures and the barrier but not for a
        // screen's pixels. The files are written before this, so making them does not count. Each
        // failure has its own exit status: 2 when no limit could be set, 3 for the wrong picture,
        // 4 for a file left behind.
        if (!pf::test::limitHeapGrowth(64u << 20)) return 2;
        receive(list);
        barrier();
        const auto kept = handler->lastClipImage();
        if ((kept ? kept->pixelWidth() : 0) != c.keptWidth) return 3;
        for (const auto& picture : c.pictures) {
            if (pf::FileUtil::fileExists(files->folder() + "/" + picture.first)) return 4;
        }
        return 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler's work happens in the child alone, so the rows cannot affect one another and
        // the parent's fixture stays as it was.
        EXPECT_EXIT(std::exit(receiveInABoundedHeap(c)), testing::ExitedWithCode(0), "");
    }
}

TEST_F(ClipboardTest, SyncOffChangesNothing) {
    handler->setClipboardOptionOn(false, true);
    writeReceivedFile("c.png", pngOf(2, 2));
    const auto changeCount = pasteboard()->changeCount();
    receive(item("TEXT", "555-1234") + RecordFormat::kListItemSeparator + item("IMAGE", "c.png"));
    // The barrier turns sync back on before the main loop has run, so the record has to be judged
    // by the setting in force when it arrived.
    barrier();
    EXPECT_EQ(pasteboard()->changeCount(), changeCount + 1);  // the barrier's text alone
    EXPECT_EQ(log.calls, std::vector<std::string>{"status|Text Clip"});
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(cards.empty());
    // With sync off the file is not even read, and so it is not removed.
    EXPECT_TRUE(pf::FileUtil::fileExists(files->folder() + "/c.png"));
}

// Records cut short or malformed: taken, and nothing reaches the pasteboard, the screen, the
// server or the files outside the received folder.
TEST_F(ClipboardTest, TruncatedAndMalformedRecordsChangeNothing) {
    // This lies one level above the received folder, which is where "../outside.png" leads. It is
    // a proper picture, so only the check of the name can keep it off the pasteboard.
    const std::string outside = pf::Directories::temporaryDirectory() + "/outside.png";
    ASSERT_TRUE(pf::FileUtil::writeAtomically(outside, pngOf(2, 2)));
    writeReceivedFile("garbage.png", pf::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // The header is whole and gives an allowed size, so the fault shows only when the pixels are
    // decoded.
    writeReceivedFile("cut.png", [] {
        auto png = pngOf(40, 40);
        png.resize(png.size() / 2);
        return png;
    }());
    const std::string sep(1, RecordFormat::kListFieldSeparator);
    const std::string next(1, RecordFormat::kListItemSeparator);
    const std::vector<std::vector<std::string>> records = {
        {"CLIPBOARDUPDATE"},
        {"CLIPBOARDUPDATE", ""},
        {"CLIPBOARDUPDATE", "TEXT"},
        {"CLIPBOARDUPDATE", "IMAGE"},
        {"CLIPBOARDUPDATE", sep},
        {"CLIPBOARDUPDATE", next + next},
        {"CLIPBOARDUPDATE", "IMAGE" + sep},
        {"CLIPBOARDUPDATE", "IMAGE" + sep + ".."},
        {"CLIPBOARDUPDATE", "IMAGE" + sep + "../outside.png"},
        {"CLIPBOARDUPDATE", "IMAGE" + sep + outside},
        {"CLIPBOARDUPDATE", "IMAGE" + sep + "missing.png"},
        {"CLIPBOARDUPDATE", "IMAGE" + sep + "garbage.png"},
        {"CLIPBOARDUPDATE", "IMAGE" + sep + "cut.png"},
        {"CLIPBOARDUPDATE", "SOUND" + sep + "x"},
        {"CLIPBOARDUPDATE", "text" + sep + "lower-case kind"},
    };
    const auto changeCount = pasteboard()->changeCount();
    // A malformed list still counts as taken, since the record is known by its first field. The
    // three below are refused: an empty record, a longer word and one in lower case.
    for (const auto& record : records) EXPECT_TRUE(receiveRecord(record)) << record.size();
    EXPECT_FALSE(receiveRecord({}));
    EXPECT_FALSE(receiveRecord({"CLIPBOARDUPDATES", item("TEXT", "x")}));
    EXPECT_FALSE(receiveRecord({"clipboardupdate", item("TEXT", "x")}));
    barrier();

    // The one change is the barrier's own; sixteen statuses or changes hidden among the records
    // would show here as a higher count.
    EXPECT_EQ(pasteboard()->changeCount(), changeCount + 1);
    EXPECT_EQ(log.calls, std::vector<std::string>{"status|Text Clip"});
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(cards.empty());
    EXPECT_FALSE(handler->lastClipImage());
    EXPECT_TRUE(sender->sent.empty());
    // Received files are removed once read, so the file still being there shows that it was not
    // taken for one.
    EXPECT_TRUE(pf::FileUtil::fileExists(outside));
}

TEST_F(ClipboardTest, TextWithTheFieldSeparatorInsideIsKeptWhole) {
    handler->setClipboardOptionOn(true, false);
    // Only the first separator divides the kind from the value; splitting at each one would cut
    // the text down to "a".
    const std::string text = std::string("a") + RecordFormat::kListFieldSeparator + "b";
    receive(item("TEXT", text));
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(pasteboard()->string(), text);
}

TEST_F(ClipboardTest, ItemsPastTheCapAreNotRead) {
    // Eight items are all read. With nine, "t8" still wins and the ninth is dropped with a log
    // line, so the cap cuts the tail and does not refuse the whole record.
    const struct {
        std::size_t items;
        const char* pasted;  // the last text item read wins
        bool logged;
    } cases[] = {{Handler::kClipboardMaxItems, "t8", false}, {Handler::kClipboardMaxItems + 1, "t8", true}};
    handler->setClipboardOptionOn(true, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        std::string list;
        for (std::size_t i = 1; i <= c.items; ++i) {
            if (i > 1) list += RecordFormat::kListItemSeparator;
            list += item("TEXT", "t" + std::to_string(i));
        }
        // A new capture for each row keeps the line logged by one from counting for another.
        pf::test::LogCapture capture;
        log.calls.clear();
        receive(list);
        ASSERT_TRUE(waitForOutcome());
        EXPECT_EQ(pasteboard()->string(), c.pasted);
        EXPECT_EQ(capture.contains("items past the first 8 dropped"), c.logged);
    }
}

// A server sending text behind pictures that take long to decode: the records waiting to be
// read hold no more than their bound, one past it is dropped and told, and the room comes
// back once the waiting ones are read.
TEST_F(ClipboardTest, RecordsWaitingToBeReadStayWithinTheirBound) {
    std::vector<std::function<void()>> held;
    // Reading is handed to this executor, which only stores it, so records pile up exactly as they
    // would behind slow work.
    handler->setClipboardExecutor([&](std::function<void()> work) { held.push_back(std::move(work)); });
    handler->setClipboardOptionOn(true, false);
    // One text of a third of the bound and a digit, built once; only the digit changes.
    std::string list = item("TEXT", "");
    // Two such texts fit and three do not. Rounding the third down loses at most two bytes in all,
    // and the three digits add three, so three texts are at least one byte over the bound.
    list.append(Handler::kMaxClipboardQueuedBytes / 3, 'a');
    list += '0';
    // Each call overwrites the digit in the one shared buffer, so a view returned earlier changes
    // with it; the waiting records need bytes of their own.
    const auto numbered = [&list](char last) -> std::string_view {
        list.back() = last;
        return list;
    };
    pf::test::LogCapture capture;
    for (const char last : {'1', '2', '3'}) receive(numbered(last));
    EXPECT_EQ(held.size(), 2u) << "a record past the bound waits too";
    EXPECT_TRUE(capture.contains("Clipboard update dropped"));

    // The list is emptied before its work runs, so the count below covers only the fourth record,
    // and work added meanwhile cannot disturb the loop.
    for (auto& work : std::exchange(held, {})) work();
    receive(numbered('4'));
    EXPECT_EQ(held.size(), 1u) << "the room of the records read did not come back";
    // The two statuses come from the first two records; the third was dropped and the fourth is
    // still held.
    EXPECT_TRUE(waitForOutcome(2)) << "the records within the bound were not applied";
}

TEST_F(ClipboardTest, OutboundUpdateCarriesWhatChangedTextAsIsAndPicturesAsJpeg) {
    const std::string word = "CLIPBOARDUPDATE\x1E";
    pasteboard()->setString("h\xC3\xA9llo");
    // Both calls follow a single change of the pasteboard, and together they may send only one
    // record.
    handler->sendClipboardChange();
    handler->sendClipboardChange2();
    ASSERT_TRUE(pf::test::runUntil([&] { return !sender->sent.empty(); }));
    EXPECT_EQ(sender->sent, std::vector<std::string>{word + item("TEXT", "h\xC3\xA9llo")});
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    // Five UTF-16 units, although the text takes six bytes in the record.
    EXPECT_EQ(defaults.integerForKey(Handler::kClipboardTextLengthKey), 5);

    pasteboard()->setImageData(pngOf(16, 8));
    handler->sendClipboardChange2();
    ASSERT_TRUE(pf::test::runUntil([&] { return sender->sent.size() > 1; }));
    ASSERT_EQ(sender->sent.size(), 2u);
    const std::string prefix = word + item("IMAGE", "");
    ASSERT_EQ(sender->sent[1].substr(0, prefix.size()), prefix);
    // The picture travels as base64 text after the kind, so it is decoded before the JPEG start
    // marker, FF D8, is looked for.
    const pf::Data jpeg = Utils::base64DataFromString(sender->sent[1].substr(prefix.size()));
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const auto picture = pf::Image::fromData(jpeg);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), 16);
    EXPECT_EQ(picture->pixelHeight(), 8);
    // Quality 1.0 keeps a flat colour within a step or two.
    const auto pixel = picture->pixelAt(8, 4);
    EXPECT_NEAR(pixel.r, 200, 2);
    EXPECT_NEAR(pixel.g, 30, 2);
    EXPECT_NEAR(pixel.b, 40, 2);
    // Sending a picture leaves the length noted for the last text alone; the two are kept under
    // separate keys.
    EXPECT_EQ(defaults.integerForKey(Handler::kClipboardTextLengthKey), 5);
    EXPECT_EQ(defaults.integerForKey(Handler::kClipboardImageLengthKey), 24);

    // The same sizes again send nothing.
    handler->sendClipboardChange2();
    // Nothing is expected to be sent, so there is nothing to wait for; the barrier gives a wrongly
    // sent record time to appear, and removes its own option records before the count.
    barrier();
    EXPECT_EQ(sender->sent.size(), 2u);
}

} // namespace
} // namespace trevlin
