/*
 * Checks how LED colours and transceiver settings become characteristic reads and writes, with a
 * TestRadio in place of a real pen. The fixture builds one radio, one operation queue and three
 * characteristics; ledStrategyFor picks a strategy from the characteristics it is given. Tests
 * then call the strategy and compare the last request the radio recorded, the colours left in the
 * strategy's cache and the errors returned. Where a completion callback is passed, a promise
 * carries its result back to the test body, which waits for it with a time limit.
 */
#include <gtest/gtest.h>

#include <future>

#include "quill/QuillError.h"
#include "quill/QuillStylusMultiColorLEDStrategy.h"
#include "quill/QuillStylusSimpleLEDStrategy.h"
#include "quill/QuillStylusTransceiverAdjustmentStrategy.h"
#include "quill/QuillStylusUnsupportedLEDStrategy.h"
#include "tests/quill/QuillTestPen.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using OptionalError = QuillStylusLEDStrategy::OptionalError;

class DirtyMarks final : public QuillStylusLEDStrategyDelegate {
public:
    void ledStrategyIndicatesThatStylusShouldBeMarkedAsDirty() override { ++marks; }
    // Atomic so that a mark made on another thread can be read from the test body.
    std::atomic<int> marks{0};
};

class QuillLEDStrategyTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so both the radio and the queue exist by the
    // time they are joined.
    QuillLEDStrategyTest() { radio_->attach(queue_); }

    // A false flag passes a null characteristic, which is how a pen lacking it is represented.
    std::shared_ptr<QuillStylusLEDStrategy> strategyWith(bool interval, bool current, bool identity) {
        return ledStrategyFor(radio_, queue_, interval ? measurement_ : nullptr, current ? current_ : nullptr,
                              identity ? identity_ : nullptr);
    }

    // Must stay ahead of radio_ and queue_: members are initialised in declaration order, and both
    // of those take this queue in their constructors.
    const std::shared_ptr<pf::DispatchQueue> delivering_ = pf::DispatchQueue::create("test.quill.bluetooth");
    const std::shared_ptr<test::TestRadio> radio_ = std::make_shared<test::TestRadio>(delivering_);
    const std::shared_ptr<QuillOperationQueue> queue_ = std::make_shared<QuillOperationQueue>("test.quill.operations", delivering_);
    const std::shared_ptr<pf::GattCharacteristic> measurement_ = test::characteristic("2a21");
    const std::shared_ptr<pf::GattCharacteristic> current_ = test::characteristic("2a2e");
    const std::shared_ptr<pf::GattCharacteristic> identity_ = test::characteristic("2a20");
};

TEST_F(QuillLEDStrategyTest, TheCharacteristicsChooseTheStrategy) {
    struct Case {
        bool interval, current, identity;
        const char* kind;
    };
    // Current and identity together give the multicolour strategy, with or without the interval
    // characteristic. Failing that, the interval characteristic alone is enough for the simple
    // one, even when current is also present. Identity by itself supports nothing.
    const std::vector<Case> cases = {
        {true, true, true, "multi"}, {false, true, true, "multi"}, {true, false, false, "simple"},
        {true, true, false, "simple"}, {false, false, false, "unsupported"}, {false, false, true, "unsupported"},
    };
    for (const auto& c : cases) {
        const auto strategy = strategyWith(c.interval, c.current, c.identity);
        // Anything that matches neither cast is labelled unsupported, and that would include a
        // null strategy.
        const char* kind = std::dynamic_pointer_cast<QuillStylusMultiColorLEDStrategy>(strategy) ? "multi"
                           : std::dynamic_pointer_cast<QuillStylusSimpleLEDStrategy>(strategy) ? "simple"
                                                                                                : "unsupported";
        EXPECT_STREQ(kind, c.kind) << c.interval << c.current << c.identity;
    }
}

TEST_F(QuillLEDStrategyTest, MultiColourReadsUseTheCacheAndWritesFillIt) {
    const auto strategy = strategyWith(true, true, true);
    const auto marks = std::make_shared<DirtyMarks>();
    strategy->setDelegate(marks);

    // Black until the cache is cleared: the pen is not asked.
    EXPECT_EQ(strategy->readIdentityLEDColor(nullptr, nullptr), pf::Color::black());
    EXPECT_EQ(radio_->requestCount(), 0u);
    // An empty optional clears the cached colour, so the next read has to go to the pen.
    strategy->setIdentityLEDColor(std::nullopt);
    radio_->setValue("2a20", {0xFF, 0x00, 0x33});
    // With no callback the colour comes back as the return value. The first read makes the single
    // request counted below and fills the cache; the second is answered from it.
    EXPECT_EQ(strategy->readIdentityLEDColor(nullptr, nullptr), (pf::Color{1, 0, 0.2, 1}));
    EXPECT_EQ(strategy->readIdentityLEDColor(nullptr, nullptr), (pf::Color{1, 0, 0.2, 1}));
    EXPECT_EQ(radio_->requestCount(), 1u);

    struct Write {
        bool identity;
        std::optional<pf::Color> color;
        double transition;
        pf::Data bytes;
        int marks;
    };
    // The rows run in order against one strategy, and marks is a running total: only the identity
    // write marks the stylus dirty. A missing colour is written as black. A transition of -3 leads
    // to the three-byte form here, although the conversion function given -3 directly would append
    // a zero byte. The transition in the identity row is unused, since that write takes none.
    const std::vector<Write> writes = {
        {false, std::nullopt, 1.0, {0x00, 0x00, 0x00, 0x3F}, 0},
        {false, pf::Color{1, 0.5, 0, 1}, -3, {0xFF, 0x7F, 0x00}, 0},
        {true, pf::Color{0, 0, 1, 1}, 0, {0x00, 0x00, 0xFF}, 1},
    };
    for (const auto& w : writes) {
        OptionalError error;
        const bool ok = w.identity ? strategy->writeIdentityLEDColor(w.color, &error, nullptr)
                                   : strategy->writeCurrentLEDColor(w.color, w.transition, &error, nullptr);
        EXPECT_TRUE(ok);
        EXPECT_EQ(radio_->requests().back().data, w.bytes);
        // The characteristics were created with lowercase identifiers but are recorded in
        // uppercase.
        EXPECT_EQ(radio_->requests().back().uuid, w.identity ? "2A20" : "2A2E");
        EXPECT_EQ(marks->marks, w.marks);
        // A successful write fills the cache with the colour sent, black standing in for a missing
        // one.
        EXPECT_EQ(w.identity ? strategy->identityLEDColor() : strategy->currentLEDColor(), w.color.value_or(pf::Color::black()));
    }
}

TEST_F(QuillLEDStrategyTest, AFailedReadYieldsBlackAndCachesNothing) {
    const auto strategy = strategyWith(true, true, true);
    // Replaces the radio's answer with one that carries an error and no value.
    radio_->setAnswer([&](const test::Request&, const auto& ch) {
        radio_->deliverValue(ch, std::nullopt, pf::attError(pf::AttError::ReadNotPermitted));
    });
    std::promise<std::pair<std::optional<pf::Color>, OptionalError>> done;
    // With a callback the immediate return is empty and the outcome arrives later. The current
    // colour has no cached value at the start, unlike the identity colour, so this read does reach
    // the radio.
    EXPECT_EQ(strategy->readCurrentLEDColor(nullptr, [&](const auto& c, const auto& e) { done.set_value({c, e}); }),
              std::nullopt);
    auto result = done.get_future();
    // get() would block for ever if the callback never ran, so the wait is bounded and asserted
    // first.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [color, error] = result.get();
    EXPECT_EQ(color, pf::Color::black());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<std::int64_t>(pf::AttError::ReadNotPermitted));
    // The black handed to the callback is only a substitute; caching it would make later reads
    // look successful.
    EXPECT_FALSE(strategy->currentLEDColor());
}

TEST_F(QuillLEDStrategyTest, SingleLEDPensTakeCommandWordsAndReportTheWrite) {
    const auto strategy = strategyWith(true, false, false);
    struct Case {
        pf::Color color;
        pf::Data word;
    };
    // Red, green and blue map to the words 0x3001, 0x3002 and 0x3000, sent low byte first. The
    // transition of 2.0 leaves no trace in them.
    for (const auto& c : std::vector<Case>{{{1, 0, 0, 1}, {0x01, 0x30}}, {{0, 1, 0, 1}, {0x02, 0x30}}, {{0, 0, 1, 1}, {0x00, 0x30}}}) {
        std::promise<bool> written;
        EXPECT_TRUE(strategy->writeCurrentLEDColor(c.color, 2.0, nullptr, [&](bool ok, const auto&) { written.set_value(ok); }));
        auto result = written.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(result.get());
        // Colours travel as commands on the measurement interval characteristic, as this pen has
        // no colour characteristic.
        EXPECT_EQ(radio_->requests().back().uuid, "2A21");
        EXPECT_EQ(radio_->requests().back().data, c.word);
    }
    // The last successful write was blue, yet the read still gives black: this strategy does not
    // report back what it wrote.
    EXPECT_EQ(strategy->readCurrentLEDColor(nullptr, nullptr), pf::Color::black());
    OptionalError error;
    EXPECT_FALSE(strategy->readIdentityLEDColor(&error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 101);
}

TEST_F(QuillLEDStrategyTest, UnsupportedColourAccessFailsAtOnce) {
    QuillStylusUnsupportedLEDStrategy strategy;
    struct Case {
        std::string description;
        std::function<void(OptionalError*)> call;
    };
    // Each call passes no callback, so the error has to arrive through the pointer before the call
    // returns. The description names the operation, while the code and failure reason are the same
    // for all four.
    const std::vector<Case> cases = {
        {"Unable to read identity LED color", [&](OptionalError* e) { EXPECT_FALSE(strategy.readIdentityLEDColor(e, nullptr)); }},
        {"Unable to write identity LED color", [&](OptionalError* e) { EXPECT_FALSE(strategy.writeIdentityLEDColor(pf::Color::black(), e, nullptr)); }},
        {"Unable to read current LED color", [&](OptionalError* e) { EXPECT_FALSE(strategy.readCurrentLEDColor(e, nullptr)); }},
        {"Unable to write current LED color", [&](OptionalError* e) { EXPECT_FALSE(strategy.writeCurrentLEDColor(std::nullopt, 1, e, nullptr)); }},
    };
    for (const auto& c : cases) {
        OptionalError error;
        c.call(&error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 101);
        EXPECT_EQ(error->localizedDescription(), c.description);
        EXPECT_EQ(failureReason(*error), "That color setting is not supported on this device");
    }
}

TEST_F(QuillLEDStrategyTest, TransceiverWords) {
    QuillStylusTransceiverAdjustmentStrategy strategy(radio_, queue_, measurement_);
    struct Case {
        std::function<bool()> call;
        pf::Data bytes;
    };
    // The argument is OR-ed into the low bits of the command word: gain 1 is 0x4000 | 1, sent as
    // 0x01, 0x40. Passing 0 or false still sends a word, with those bits clear.
    const std::vector<Case> cases = {
        {[&] { return strategy.setReceiverGain(1, nullptr, nullptr); }, {0x01, 0x40}},
        {[&] { return strategy.setReceiverGain(0, nullptr, nullptr); }, {0x00, 0x40}},
        {[&] { return strategy.setTransmitterPower(0, nullptr, nullptr); }, {0x00, 0x70}},
        {[&] { return strategy.setTransmitterPower(1, nullptr, nullptr); }, {0x01, 0x70}},
        {[&] { return strategy.enableSecondTransmitter(true, nullptr, nullptr); }, {0x01, 0x90}},
        {[&] { return strategy.enableSecondTransmitter(false, nullptr, nullptr); }, {0x00, 0x90}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.call());
        EXPECT_EQ(radio_->requests().back().data, c.bytes);
    }
    // Done after the table, since every call in it needs a connected radio to succeed.
    radio_->setConnected(false);
    OptionalError error;
    EXPECT_FALSE(strategy.enableSecondTransmitter(false, &error, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 104);
    // The wording follows the flag passed in, so the failed call with false speaks of disabling.
    EXPECT_EQ(error->localizedDescription(), "Could not disable second transmitter");
}

}  // namespace
}  // namespace quill
