/*
 * Drives the pen storage strategies against a simulated pen and checks both what they return and
 * which bytes the pen ends up holding. A call goes from the strategy through the operation queue
 * and the radio to the test pen, whose bytes the tests preset or inspect directly. With no block a
 * call hands back its result as the return value; with a block the result is passed to the block.
 * The strategy caches what it has read or written, so a test that changes the pen's bytes behind
 * its back calls clearCachedValues() before asking again. The last test covers the strategy for
 * devices without storage, which needs no pen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "platform/dispatch/Clock.h"
#include "quill/QuillError.h"
#include "quill/QuillStorageProtocol.h"
#include "quill/QuillStylusStorageStrategySturdy.h"
#include "quill/QuillStylusStorageStrategyUnsupported.h"
#include "tests/quill/QuillTestStoragePen.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using test::TestStoragePen;
using OptionalError = QuillStylusStorageStrategy::OptionalError;

// Builds a record as the pen stores it: the text followed by zero bytes up to size. For example,
// field("slot3", 32) is 5 text bytes and 27 zeros. A text longer than size would be cut by the
// resize.
pf::Data field(const std::string& text, std::size_t size) {
    pf::Data data = pf::dataFromString(text);
    data.resize(size, 0);
    return data;
}

// Gives each test a fresh pen, radio, queue and strategy, so ring positions and cached values
// don't carry over from one test to the next.
class QuillStorageStrategyTest : public ::testing::Test {
protected:
    // The strategy gets its command and data characteristics here, before any storage call. A test
    // that builds a second strategy on the same radio has to set both again.
    QuillStorageStrategyTest() {
        radio_->attach(queue_);
        pen_.install(queue_);
        strategy_->setCommandCharacteristic(test::characteristic("2a2c"));
        strategy_->setDataCharacteristic(test::characteristic("2a2d"));
    }

    // The ring position as the pen holds it.
    std::pair<int, int> penRing() const {
        // The two bytes at index 2, location 32 are the head (the slot written last) and the count
        // of slots in use.
        const pf::Data bytes = pen_.bytes(2, 32, 2);
        return {bytes[0], bytes[1]};
    }
    // Reads a slot straight from the pen, past the strategy and its cache. Four 32-byte slots
    // share an index, starting at index 3: slot 6 is at index 3 + 6 / 4 = 4, location (6 % 4) * 32
    // = 64.
    std::string penSlot(std::size_t slot) const {
        // Going through c_str() ends the text at the first NUL, which drops the zero padding of a
        // short URL.
        return pf::stringFromData(pen_.bytes(static_cast<std::uint8_t>(3 + slot / 4), (slot % 4) * 32, 32)).c_str();
    }

    // Members are built in the order declared, and the later ones take the earlier ones as
    // arguments: the radio and the operation queue need this queue, the pen needs the radio, and
    // the strategy needs the radio and the operation queue. Reordering them would pass on members
    // not yet constructed.
    const std::shared_ptr<pf::DispatchQueue> delivering_ = pf::DispatchQueue::create("test.quill.bluetooth");
    const std::shared_ptr<test::TestRadio> radio_ = std::make_shared<test::TestRadio>(delivering_);
    const std::shared_ptr<QuillOperationQueue> queue_ = std::make_shared<QuillOperationQueue>("test.quill.operations", delivering_);
    TestStoragePen pen_{radio_, delivering_};
    const std::shared_ptr<QuillStylusStorageStrategySturdy> strategy_ =
        std::make_shared<QuillStylusStorageStrategySturdy>(radio_, queue_);
};

// Follows the ring as it fills and wraps. The first write lands in slot 0, the 20th in slot 19,
// and the 21st goes back to slot 0 and replaces the oldest URL while the count stays at 20.
TEST_F(QuillStorageStrategyTest, TheURLRingFromAFreshPen) {
    struct Step {
        int writes;  // total after this step
        int head, count;
    };
    int written = 0;
    // The steps sit on both sides of the wrap: 20 writes fill the ring exactly, 21 is the first
    // overwrite, and 22 shows that the head moves on while the count doesn't.
    for (const auto& step : std::vector<Step>{{1, 0, 1}, {2, 1, 2}, {20, 19, 20}, {21, 0, 20}, {22, 1, 20}}) {
        while (written < step.writes) {
            ++written;
            OptionalError error;
            ASSERT_TRUE(strategy_->writeCurrentURLString("https://u" + std::to_string(written), &error, nullptr))
                << error->localizedDescription();
        }
        SCOPED_TRACE(written);
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator between macro arguments.
        EXPECT_EQ(penRing(), (std::pair{step.head, step.count}));
        EXPECT_EQ(strategy_->urlStringsStorageHead(), step.head);
        EXPECT_EQ(strategy_->urlStringsCount(), static_cast<std::size_t>(step.count));
        EXPECT_EQ(penSlot(static_cast<std::size_t>(step.head)), "https://u" + std::to_string(written));
        // A write stores the URL twice: in its ring slot and in the current URL record at index 2,
        // location 0.
        EXPECT_EQ(pf::stringFromData(pen_.bytes(2, 0, 32)).c_str(), "https://u" + std::to_string(written));
    }

    // Read back by a fresh strategy (as after a restart): newest first.
    const auto reader = std::make_shared<QuillStylusStorageStrategySturdy>(radio_, queue_);
    // This strategy has cached nothing, so what it reports has to come from the pen.
    reader->setCommandCharacteristic(test::characteristic("2a2c"));
    reader->setDataCharacteristic(test::characteristic("2a2d"));
    std::vector<std::string> urls;
    reader->enumerateURLStringsWithBlock([&](const auto& url, std::size_t, const auto& error, bool& stop) {
        EXPECT_FALSE(error);
        urls.push_back(url.value_or("?"));
        // Setting stop ends the enumeration after this entry. With the head at 1 the three URLs
        // come from slots 1, 0 and 19, so the walk back crosses the wrap.
        stop = urls.size() == 3;
    });
    EXPECT_EQ(urls, (std::vector<std::string>{"https://u22", "https://u21", "https://u20"}));
    EXPECT_EQ(reader->readCurrentURLString(nullptr, nullptr), "https://u22");
}

// A reading index counts back from the newest entry, so the slot is (head - index) modulo 20.
// Indexes at or beyond the count are refused with 301, except kCurrentURLIndex, which selects the
// current URL record.
TEST_F(QuillStorageStrategyTest, ReadingIndexesMapToSlotsAndBoundsAreRefused) {
    // Each slot holds its own number, so a wrong mapping shows up as the wrong text.
    for (std::size_t slot = 0; slot < 20; ++slot) pen_.store(static_cast<std::uint8_t>(3 + slot / 4), (slot % 4) * 32, field("slot" + std::to_string(slot), 32));
    pen_.store(2, 0, field("current", 32));
    // Head 2 with a full ring: index 0 is slot 2, index 2 is slot 0, index 3 wraps to slot 19, and
    // index 19 is slot 3, the oldest.
    pen_.store(2, 32, {2, 20});
    struct Case {
        std::size_t index;
        std::optional<std::string> url;  // empty: refused with 301
    };
    const std::vector<Case> cases = {
        {0, "slot2"}, {2, "slot0"}, {3, "slot19"}, {19, "slot3"}, {20, std::nullopt}, {21, std::nullopt},
        {QuillStylusStorageStrategy::kCurrentURLIndex, "current"},
    };
    for (const auto& c : cases) {
        OptionalError error;
        EXPECT_EQ(strategy_->readURLStringAtIndex(c.index, &error, nullptr), c.url) << c.index;
        if (!c.url) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), 301);
            EXPECT_EQ(failureReason(*error), "Index out of bounds for reading URL string");
        }
    }

    // An index equal to the count is past the newest entry.
    pen_.store(2, 32, {2, 3});
    // The strategy still holds the count of 20 from the reads above and would accept index 3
    // without this.
    strategy_->clearCachedValues();
    OptionalError error;
    EXPECT_EQ(strategy_->readURLStringAtIndex(2, &error, nullptr), "slot0");
    // Slot 19 still holds text from the setup, so a check against the ring's size instead of its
    // count would return "slot19" here.
    EXPECT_EQ(strategy_->readURLStringAtIndex(3, &error, nullptr), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 301);

    // Neither byte is a possible ring value, and the strategy then reports an empty ring instead
    // of 255 entries.
    pen_.store(2, 32, {0xFF, 0xFF});
    strategy_->clearCachedValues();
    EXPECT_EQ(strategy_->urlStringsCount(), 0u);
}

// writeURLString takes a storage slot, not an index counted back from the newest entry. The slots
// tried are the first, one in the middle and the last.
TEST_F(QuillStorageStrategyTest, SlotsLiveWhereTheMapSaysAndSlotTwentyIsRefused) {
    struct Case {
        std::size_t slot;
        std::uint8_t index;
        std::size_t location;
    };
    for (const auto& c : std::vector<Case>{{0, 3, 0}, {6, 4, 64}, {19, 7, 96}}) {
        ASSERT_TRUE(strategy_->writeURLString("s" + std::to_string(c.slot), c.slot, nullptr, nullptr));
        // Comparing the full 32 bytes also checks that the rest of the slot is zero.
        EXPECT_EQ(pen_.bytes(c.index, c.location, 32), field("s" + std::to_string(c.slot), 32)) << c.slot;
    }
    // Taken before the refused write, so that any command sent for it would raise the count.
    const std::size_t commands = pen_.commands().size();
    OptionalError error;
    EXPECT_FALSE(strategy_->writeURLString("outside", 20, &error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 301);
    EXPECT_EQ(failureReason(*error), "Index out of bounds for writing URL string");
    EXPECT_EQ(pen_.commands().size(), commands) << "nothing may reach the pen";
    // Slot 20 would map to index 3 + 20 / 4 = 8, location 0, so this is where an unchecked write
    // would have landed.
    EXPECT_EQ(pen_.bytes(8, 0, 32), pf::Data(32, 0));
}

// A head the pen gives outside the ring would map a read to locations 8 and 9, or past the
// last: such a ring holds nothing, and the next URL starts it again.
TEST_F(QuillStorageStrategyTest, ARingHeadOutsideTheRingHoldsNothing) {
    // Heads 20 to 23 would map to index 8, so a read that wasn't refused would find this text
    // there instead of zeros.
    pen_.store(8, 0, field("not a url", 128));
    for (const std::uint8_t head : {20, 23, 27, 28, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(head));
        pen_.store(2, 32, {head, 3});
        strategy_->clearCachedValues();
        EXPECT_EQ(strategy_->urlStringsCount(), 0u);
        // Counted after urlStringsCount(), which has to fetch the ring from the pen once the cache
        // is cleared. The refused read after it can then work from the cached ring and needs no
        // command.
        const std::size_t commands = pen_.commands().size();
        OptionalError error;
        EXPECT_EQ(strategy_->readURLStringAtIndex(0, &error, nullptr), std::nullopt);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 301);
        EXPECT_EQ(pen_.commands().size(), commands) << "nothing may reach the pen";

        ASSERT_TRUE(strategy_->writeCurrentURLString("https://next", nullptr, nullptr));
        // The new head is the bad one plus one, modulo 20, and the count restarts at 1. Head 20
        // gives slot 1 and 28 gives slot 9. For 0xFF the sum is done in int, so it is 256 % 20 =
        // 16, not a byte that wrapped to 0.
        EXPECT_EQ(penRing(), (std::pair{(head + 1) % 20, 1}));
        EXPECT_EQ(penSlot((head + 1) % 20), "https://next");
    }
}

// When the ring position can't be written, the strategy no longer knows what the pen holds, so it
// drops its cached head and count instead of keeping either the old or the new pair.
TEST_F(QuillStorageStrategyTest, AFailedRingPositionWriteIsReportedAndForgotten) {
    ASSERT_TRUE(strategy_->writeCurrentURLString("https://first", nullptr, nullptr));
    // Address 2, 32 is the ring position, so the failure hits that record and not the URL's slot
    // or the current URL.
    pen_.misbehave({.failWriteTo = std::pair<std::uint8_t, std::uint8_t>{2, 32}});
    OptionalError error;
    EXPECT_FALSE(strategy_->writeCurrentURLString("https://second", &error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 306);
    EXPECT_EQ(error->localizedDescription(), "Unable to write to URL storage");
    EXPECT_FALSE(strategy_->urlStringsStorageHead());
    EXPECT_FALSE(strategy_->urlStringsStorageCount());
    // The pen still has the position from the first write; a successful second write would have
    // made it 1, 2.
    EXPECT_EQ(penRing(), (std::pair{0, 1}));

    // With the fault removed, the next count has to be fetched from the pen, since nothing is
    // cached.
    pen_.misbehave({});
    EXPECT_EQ(strategy_->urlStringsCount(), 1u) << "read again from the pen";
}

// A pen that answers a read only after its time-out still answers in order: that read's
// payload and reply come just ahead of the next request's answer, and must not reach it.
TEST_F(QuillStorageStrategyTest, AReadAnsweredAfterItsTimeOutLeavesTheNextRequestAlone) {
    pf::Data preferences(64);
    // The bytes run from 0x40 to 0x7F without repeating, so a payload that is shifted or belongs
    // to another read can't compare equal.
    for (std::size_t i = 0; i < preferences.size(); ++i) preferences[i] = static_cast<std::uint8_t>(0x40 + i);
    pen_.store(0, 0, field("Quill of Ann", 32));
    pen_.store(0, 32, field("https://owner.example", 64));
    pen_.store(1, 0, preferences);
    pen_.store(2, 32, {3, 4});
    struct Case {
        const char* name;
        std::function<void()> next;
    };
    // Each follow-up request differs from the owner link read that timed out, so a late owner link
    // taken as its answer would show as a wrong value. The last one reads the ring and then
    // writes: 3, 4 on the pen must become 4, 5.
    const std::vector<Case> cases = {
        {"friendly name", [&] {
             EXPECT_EQ(strategy_->readFriendlyName(nullptr, nullptr), "Quill of Ann");
             EXPECT_EQ(strategy_->friendlyName(), "Quill of Ann");
         }},
        {"preference data", [&] { EXPECT_EQ(strategy_->readPreferenceData(nullptr, nullptr), preferences); }},
        {"URL ring", [&] {
             ASSERT_TRUE(strategy_->writeCurrentURLString("https://next", nullptr, nullptr));
             EXPECT_EQ(penRing(), (std::pair{4, 5}));
             EXPECT_EQ(penSlot(4), "https://next");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the owner link or the follow-up value could be answered from the cache, and
        // no late answer would be in play.
        strategy_->clearCachedValues();
        pf::ManualClock clock;
        pen_.misbehave({.answerNextReadLate = true});
        const std::size_t commands = pen_.commands().size();
        // The block shares ownership of the promise, so it stays valid even if a failed assertion
        // leaves the test before the block has run.
        const auto timedOut = std::make_shared<std::promise<OptionalError>>();
        strategy_->readOwnerLink(nullptr, [timedOut](const auto&, const auto& e) { timedOut->set_value(e); });
        // Time is moved only once the pen has received the read command; advancing earlier could
        // pass before the request was waiting for its answer.
        ASSERT_TRUE(pf::test::pumpUntil([&] { return pen_.commands().size() > commands; }));
        clock.advance(2.0);
        auto outcome = timedOut->get_future();
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const auto error = outcome.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 102);
        // A read that timed out leaves nothing in the cache.
        EXPECT_FALSE(strategy_->ownerLink());
        c.next();
    }
}

// For each record a write is made to fail, the old value is read back, and the same write is then
// repeated with success. The plain accessors at the end show the new values in the cache.
TEST_F(QuillStorageStrategyTest, OnlySuccessfulWritesReachTheCache) {
    pen_.store(0, 32, field("https://owner", 64));
    pen_.store(1, 0, field("prefs", 64));
    struct Case {
        const char* name;
        std::pair<std::uint8_t, std::uint8_t> address;
        std::function<bool(OptionalError*)> write;
        std::function<std::string()> read;
        std::string kept;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"owner link", {0, 32}, [&](OptionalError* e) { return strategy_->writeOwnerLink("https://thief", e, nullptr); },
         [&] { return strategy_->readOwnerLink(nullptr, nullptr).value_or("?"); }, "https://owner", 306},
        {"preference data", {1, 0}, [&](OptionalError* e) { return strategy_->writePreferenceData(pf::dataFromString("junk"), e, nullptr); },
         [&] { return std::string(pf::stringFromData(strategy_->readPreferenceData(nullptr, nullptr).value_or(pf::Data{})).c_str()); },
         "prefs", 306},
        {"friendly name", {0, 0}, [&](OptionalError* e) { return strategy_->writeFriendlyName("Bob", e, nullptr); },
         [&] { return strategy_->readFriendlyName(nullptr, nullptr).value_or("?"); }, "", 306},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address is where the record starts: owner link at 0, 32, preference data at 1, 0,
        // friendly name at 0, 0.
        pen_.misbehave({.failWriteTo = c.address});
        OptionalError error;
        EXPECT_FALSE(c.write(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        pen_.misbehave({});
        // If the refused value had been cached, this read would return it instead of what the pen
        // kept.
        EXPECT_EQ(c.read(), c.kept);
        EXPECT_TRUE(c.write(nullptr));
    }
    EXPECT_EQ(strategy_->ownerLink(), "https://thief");
    // The cached data is the 4 bytes as passed in, not padded to the 64 bytes used for the record
    // above.
    EXPECT_EQ(strategy_->preferenceData(), pf::dataFromString("junk"));
    EXPECT_EQ(strategy_->friendlyName(), "Bob");
}

// A pen is factory clean until something is written to its name. Writing an empty name still
// counts as use: the first name byte becomes 0xFE, which sets the pen apart from a fresh one whose
// name is zeros.
TEST_F(QuillStorageStrategyTest, FactoryStateAndTheDirtyMark) {
    EXPECT_TRUE(strategy_->isFactoryClean(nullptr, nullptr));
    ASSERT_TRUE(strategy_->writeFriendlyName("", nullptr, nullptr));
    EXPECT_EQ(pen_.bytes(0, 0, 1), pf::Data{0xFE});
    // Makes the next check rely on the mark in the pen, not on what the strategy remembers of the
    // write.
    strategy_->clearCachedValues();
    EXPECT_FALSE(strategy_->isFactoryClean(nullptr, nullptr));

    ASSERT_TRUE(strategy_->resetToFactoryDefaults(nullptr, false, nullptr));
    strategy_->clearCachedValues();
    EXPECT_TRUE(strategy_->isFactoryClean(nullptr, nullptr));
    ASSERT_TRUE(strategy_->writeFriendlyName("Quill of Ann", nullptr, nullptr));
    // The cache is left alone here: the write itself must put an end to the clean state that was
    // read just before.
    EXPECT_FALSE(strategy_->isFactoryClean(nullptr, nullptr));
    // The name has 12 characters, so the 13th byte checks the zero that ends it.
    EXPECT_EQ(pen_.bytes(0, 0, 13), field("Quill of Ann", 13));
}

// The 0xFE mark is for the strategy's own use: callers get an empty name, both from the cache and
// after a fresh read of the pen.
TEST_F(QuillStorageStrategyTest, AClearedNameReadsAsNoName) {
    struct Case {
        const char* name;
        std::string before;  // the name the pen held before it was cleared
    };
    for (const auto& c : std::vector<Case>{{"never named", ""}, {"named before", "Bob's Quill"}}) {
        SCOPED_TRACE(c.name);
        pen_.store(0, 0, field(c.before, 32));
        strategy_->clearCachedValues();
        ASSERT_TRUE(strategy_->writeFriendlyName("", nullptr, nullptr));
        ASSERT_EQ(pen_.bytes(0, 0, 1), pf::Data{0xFE});
        EXPECT_EQ(strategy_->readFriendlyName(nullptr, nullptr), "");
        strategy_->clearCachedValues();
        EXPECT_EQ(strategy_->readFriendlyName(nullptr, nullptr), "") << "read again from the pen";
        EXPECT_FALSE(strategy_->isFactoryClean(nullptr, nullptr));
    }

    // A pen marked already is not written to again.
    const auto writes = [&] {
        // Works on one local copy, so that begin and end belong to the same vector. The size test
        // comes first in the predicate because it reads the second byte, where the command code
        // sits.
        const auto commands = pen_.commands();
        return std::count_if(commands.begin(), commands.end(),
                             [](const pf::Data& c) { return c.size() > 1 && c[1] == QuillStorage::WriteCommand; });
    };
    const auto before = writes();
    // With the cache empty, the strategy has to look at the pen to find out that the mark is
    // already there.
    strategy_->clearCachedValues();
    strategy_->markStylusAsDirty();
    std::promise<void> behind;  // the strategy's queue runs the mark's work first
    strategy_->readOwnerLink(nullptr, [&](const auto&, const auto&) { behind.set_value(); });
    ASSERT_EQ(behind.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(writes(), before);
}

// A text may change on its way to the pen: it ends at the first NUL, and each invalid UTF-8 byte
// reads back as U+FFFD (EF BF BD). The cache must hold that form too, or a value would change once
// the cache was cleared.
TEST_F(QuillStorageStrategyTest, AWrittenTextIsCachedAsThePenHoldsIt) {
    using namespace std::string_literals;
    struct Record {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::function<std::optional<std::string>()> read;
    };
    const std::vector<Record> records = {
        {"friendly name", [&](const std::string& t) { return strategy_->writeFriendlyName(t, nullptr, nullptr); },
         [&] { return strategy_->readFriendlyName(nullptr, nullptr); }},
        {"owner link", [&](const std::string& t) { return strategy_->writeOwnerLink(t, nullptr, nullptr); },
         [&] { return strategy_->readOwnerLink(nullptr, nullptr); }},
        {"current URL", [&](const std::string& t) { return strategy_->writeCurrentURLString(t, nullptr, nullptr); },
         [&] { return strategy_->readCurrentURLString(nullptr, nullptr); }},
    };
    struct Case {
        const char* name;
        std::string written;
        std::string held;
    };
    // The s suffix keeps the NUL and what follows it; a plain literal would be cut to "Ann" before
    // reaching the strategy. The two bytes FF FE give two replacement characters, not one.
    const std::vector<Case> cases = {
        {"a NUL inside", "Ann\0Bob"s, "Ann"},
        {"bytes not UTF-8", "Ann\xff\xfe", "Ann\xef\xbf\xbd\xef\xbf\xbd"},
        {"a lone continuation byte", "\x80x", "\xef\xbf\xbdx"},
    };
    for (const auto& r : records) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.name);
            strategy_->clearCachedValues();
            ASSERT_TRUE(r.write(c.written));
            EXPECT_EQ(r.read(), c.held) << "as cached";
            strategy_->clearCachedValues();
            EXPECT_EQ(r.read(), c.held) << "as read from the pen";
        }
    }

    // A name the pen holds as empty leaves the pen marked as used, as an empty name does.
    ASSERT_TRUE(strategy_->resetToFactoryDefaults(nullptr, false, nullptr));
    strategy_->clearCachedValues();
    // The text is 7 bytes long but starts with a NUL, so the pen holds it as empty. The test for
    // an empty name therefore has to look at the text as held, not at the length passed in.
    ASSERT_TRUE(strategy_->writeFriendlyName("\0hidden"s, nullptr, nullptr));
    EXPECT_EQ(strategy_->readFriendlyName(nullptr, nullptr), "");
    EXPECT_EQ(pen_.bytes(0, 0, 1), pf::Data{0xFE});
    strategy_->clearCachedValues();
    EXPECT_FALSE(strategy_->isFactoryClean(nullptr, nullptr));
}

TEST_F(QuillStorageStrategyTest, AsynchronousFormsReportToTheirBlockInOrder) {
    std::promise<std::pair<bool, OptionalError>> written;
    std::promise<std::optional<std::string>> read;
    // With a block the return value carries no result: false here doesn't mean failure, and the
    // outcome arrives through the block.
    EXPECT_FALSE(strategy_->writeOwnerLink("https://a", nullptr, [&](bool ok, const auto& e) { written.set_value({ok, e}); }));
    EXPECT_EQ(strategy_->readURLStringAtIndex(QuillStylusStorageStrategy::kCurrentURLIndex, nullptr,
                                               [&](const auto& url, const auto&) { read.set_value(url); }),
              std::nullopt);
    auto w = written.get_future();
    auto r = read.get_future();
    ASSERT_EQ(w.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(w.get().first);
    ASSERT_EQ(r.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(r.get(), "");
    // Cached now: the answer comes at once.
    std::optional<std::string> cached;
    // The write above left the link in the cache, so the call returns it and also runs the block
    // before returning. That is why a plain local can receive the value without a promise.
    EXPECT_EQ(strategy_->readOwnerLink(nullptr, [&](const auto& link, const auto&) { cached = link; }), "https://a");
    EXPECT_EQ(cached, "https://a");
}

// Each refused call must report the same failure twice, through the error pointer and through its
// block, with a description naming the operation. Reset is the exception: it succeeds and passes
// no error.
TEST(QuillStorageStrategyUnsupported, EveryCallFailsWithoutThePenExceptReset) {
    QuillStylusStorageStrategyUnsupported strategy;
    struct Case {
        std::string description;
        std::function<void(OptionalError*, int&)> call;
    };
    // Makes a block that checks for failure and counts its runs. The inner lambda refers to the
    // caller's counter, so the count can be read after the call. The second helper takes any value
    // type, since reads yield either text or data.
    const auto sb = [](int& calls) { return [&calls](bool ok, const OptionalError& e) { ++calls; EXPECT_FALSE(ok); EXPECT_TRUE(e); }; };
    const auto rb = [](int& calls) { return [&calls](const auto& v, const OptionalError& e) { ++calls; EXPECT_FALSE(v); EXPECT_TRUE(e); }; };
    const std::vector<Case> cases = {
        {"Unable to read factory clean state", [&](auto* e, int& n) { EXPECT_FALSE(strategy.isFactoryClean(e, sb(n))); }},
        {"Unable to read friendly name", [&](auto* e, int& n) { EXPECT_FALSE(strategy.readFriendlyName(e, rb(n))); }},
        {"Unable to write friendly name", [&](auto* e, int& n) { EXPECT_FALSE(strategy.writeFriendlyName("x", e, sb(n))); }},
        {"Unable to read URL String", [&](auto* e, int& n) { EXPECT_FALSE(strategy.readCurrentURLString(e, rb(n))); }},
        {"Unable to write URL String", [&](auto* e, int& n) { EXPECT_FALSE(strategy.writeCurrentURLString("x", e, sb(n))); }},
        {"Unable to read URL String", [&](auto* e, int& n) { EXPECT_FALSE(strategy.readURLStringAtIndex(0, e, rb(n))); }},
        {"Unable to read Owner Link", [&](auto* e, int& n) { EXPECT_FALSE(strategy.readOwnerLink(e, rb(n))); }},
        {"Unable to write Owner Link", [&](auto* e, int& n) { EXPECT_FALSE(strategy.writeOwnerLink("x", e, sb(n))); }},
        {"Unable to read Preference Data", [&](auto* e, int& n) { EXPECT_FALSE(strategy.readPreferenceData(e, rb(n))); }},
        {"Unable to write Preference Data", [&](auto* e, int& n) { EXPECT_FALSE(strategy.writePreferenceData({1}, e, sb(n))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        OptionalError error;
        int calls = 0;
        c.call(&error, calls);
        // Checked right after the call with no waiting, so the block must have run exactly once
        // before the call returned.
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 101);
        EXPECT_EQ(error->localizedDescription(), c.description);
        EXPECT_EQ(failureReason(*error), "Storage calls are not supported on this device");
    }
    EXPECT_EQ(strategy.urlStringsCount(), 0u);
    bool reset = false;
    // The flag is set only if the block gets success without an error, so it covers both block
    // arguments, apart from the return value.
    EXPECT_TRUE(strategy.resetToFactoryDefaults(nullptr, true, [&](bool ok, const auto& e) { reset = ok && !e; }));
    EXPECT_TRUE(reset);
}

}  // namespace
}  // namespace quill
