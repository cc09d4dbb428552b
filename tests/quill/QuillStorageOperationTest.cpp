/*
 * Runs the storage operations against a simulated pen and radio, without Bluetooth. A test puts an
 * operation on the queue, the radio takes its command and chunks, and acknowledgements and replies
 * come back on the delivering queue until the operation ends with or without an error. The pen
 * keeps what was written and can be told to misbehave, so tests compare both its contents and the
 * errors. Time-outs are driven by a manual clock, which tests advance once the operation is known
 * to be waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "quill/QuillError.h"
#include "quill/QuillReadStorageOperation.h"
#include "quill/QuillResetStorageOperation.h"
#include "quill/QuillWriteStorageOperation.h"
#include "quill/QuillWriteStringStorageOperation.h"
#include "tests/quill/QuillTestStoragePen.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using test::TestStoragePen;

// `n` bytes counting up from `first`, wrapping at 256. As the bytes differ within a chunk, a lost
// or swapped one shows: sequenceOf(20, 21) is bytes 21 to 40, the second chunk of sequenceOf(45).
pf::Data sequenceOf(std::size_t n, std::uint8_t first = 1) {
    pf::Data data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(first + i);
    return data;
}

// Holds the radio, the pen and the queue that the operations run on, built anew for each test.
class QuillStorageOperationTest : public ::testing::Test {
protected:
    QuillStorageOperationTest() {
        // The radio and the pen both need the queue, so they are joined to it here, once all the
        // members exist.
        radio_->attach(queue_);
        pen_.install(queue_);
    }

    // Runs the operation to its end and returns its error, so an empty result, as in
    // EXPECT_FALSE(run(...)), means success. The flag makes the call wait; tests that move the
    // clock meanwhile pass false and wait themselves.
    std::optional<pf::Error> run(const std::shared_ptr<QuillStylusOperation>& operation) {
        queue_->enqueueOperation(operation, true);
        return operation->error();
    }
    // A write with a fixed description and 403 as its code for data that is too long. Without
    // `max` there is no such limit, and just the range and the size of the location restrict it.
    std::shared_ptr<QuillWriteStorageOperation> write(std::uint8_t sequence, std::uint8_t index, QuillStorageRange range,
                                                      std::optional<pf::Data> data, std::size_t max = SIZE_MAX) {
        return std::make_shared<QuillWriteStorageOperation>(channels_, sequence, index, range, "Unable to write owner link",
                                                            std::move(data), max, 403);
    }

    // The order of the members matters, as they are initialised from top to bottom: the radio, the
    // queue and the pen take this queue, and the pen and the channels take the radio.
    const std::shared_ptr<pf::DispatchQueue> delivering_ = pf::DispatchQueue::create("test.quill.bluetooth");
    const std::shared_ptr<test::TestRadio> radio_ = std::make_shared<test::TestRadio>(delivering_);
    const std::shared_ptr<QuillOperationQueue> queue_ = std::make_shared<QuillOperationQueue>("test.quill.operations", delivering_);
    TestStoragePen pen_{radio_, delivering_};
    const QuillStorageChannels channels_{radio_, test::characteristic("2a2d"), test::characteristic("2a2c")};
};

TEST_F(QuillStorageOperationTest, AWriteGoesOutInChunksAfterEachAcknowledgement) {
    const pf::Data data = sequenceOf(45);
    // 45 bytes from offset 32 end at 77, inside the location's 128.
    const auto operation = write(9, 0, {32, 45}, data);
    EXPECT_FALSE(run(operation));
    // One command announces the whole write; the chunks that follow have no commands of their own.
    EXPECT_EQ(pen_.commands(), std::vector<pf::Data>{writeCommandWithType(1, 9, 0, {32, 45}, data)});
    const auto chunks = pen_.chunks();
    // 45 bytes go out as 20 + 20 + 5, so the last chunk is short and is not padded.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], sequenceOf(20, 1));
    EXPECT_EQ(chunks[1], sequenceOf(20, 21));
    EXPECT_EQ(chunks[2], sequenceOf(5, 41));
    EXPECT_EQ(operation->bytesWritten(), 45u);
    EXPECT_EQ(pen_.bytes(0, 32, 45), data);
}

TEST_F(QuillStorageOperationTest, AReadCollectsThePayloadUntilTheReply) {
    // The bytes are put at offset 64, not at the start, so a read that ignored its location would
    // return something else.
    pen_.store(4, 64, sequenceOf(32, 0x41));
    const auto operation = std::make_shared<QuillReadStorageOperation>(channels_, 5, 4, QuillStorageRange{64, 32}, "Could not read");
    EXPECT_FALSE(run(operation));
    EXPECT_EQ(operation->data(), sequenceOf(32, 0x41));
    EXPECT_EQ(pen_.commands(), std::vector<pf::Data>{readCommandWithType(1, 5, 4, {64, 32})});
}

// Each case breaks one rule and must fail with that rule's code and text. Code 303 stands for both
// missing and mismatched data, so the reason is compared too.
TEST_F(QuillStorageOperationTest, PreconditionsRefuseBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::shared_ptr<QuillStorageOperation> operation;
        std::int64_t code;
        std::string reason;
    };
    // A null characteristic is how a channel looks before it has been discovered on the pen.
    const QuillStorageChannels undiscovered{radio_, nullptr, test::characteristic("2a2c")};
    // The numbers sit just past the limits: index 10 where 9 is the highest, 100 + 29 = 129 bytes
    // where 128 fit, and 65 bytes where 64 are allowed. In the last case the data matches its
    // range, so the length limit alone refuses it.
    const std::vector<Case> cases = {
        {"undiscovered", std::make_shared<QuillReadStorageOperation>(undiscovered, 1, 0, QuillStorageRange{0, 4}, "d"), 308,
         "Haven't discovered characteristics from device yet. Please try again."},
        {"index", std::make_shared<QuillReadStorageOperation>(channels_, 1, 10, QuillStorageRange{0, 4}, "d"), 301,
         "Storage index 10 is out of bounds for Permanent storage type (max 9 index)"},
        {"range", write(1, 0, {100, 29}, sequenceOf(29)), 302,
         "Storage range { location: 100, length: 29 } is out of bounds for storage location (size is 128 bytes)"},
        {"no data", write(1, 0, {0, 0}, std::nullopt), 303, "There is no data to write to the stylus"},
        {"mismatch", write(1, 0, {0, 4}, sequenceOf(3)), 303,
         "The data you are trying to write (3) does not match the length of the range you are writing into (4)"},
        {"too long", write(1, 1, {0, 65}, sequenceOf(65), 64), 403, "Data exceeded maximum length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = run(c.operation);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(failureReason(*error), c.reason);
    }
    // Counted before the write below, which does reach the radio.
    EXPECT_EQ(radio_->requestCount(), 0u);
    // The other side of the range limit: 96 + 32 is exactly 128 and is accepted.
    EXPECT_FALSE(run(write(1, 0, {96, 32}, sequenceOf(32))));
}

// The terminator is part of what is written and so of the range, which the operation works out
// from the text.
TEST_F(QuillStorageOperationTest, StringsCarryATerminatorWhenShorterThanTheField) {
    struct Case {
        std::string text;
        std::size_t max;
        pf::Data written;
    };
    // Ten characters become 11 bytes with the terminator, 32 fill the field and go without one,
    // and an empty string still writes a single zero byte.
    const std::vector<Case> cases = {
        {"0123456789", 32, pf::dataFromString(std::string("0123456789") + '\0')},
        {std::string(32, 'u'), 32, pf::dataFromString(std::string(32, 'u'))},
        {"", 32, pf::Data{0}},
    };
    std::uint8_t sequence = 0;
    for (const auto& c : cases) {
        const auto operation = std::make_shared<QuillWriteStringStorageOperation>(channels_, ++sequence, 2, 0, "Unable to write to URL storage",
                                                                                  c.text, c.max, 402);
        EXPECT_FALSE(run(operation)) << c.text;
        // The lengths come out as 11, 32 and 1.
        EXPECT_EQ(operation->range().length, c.written.size());
        EXPECT_EQ(pen_.bytes(2, 0, c.written.size()), c.written);
    }

    // The limit counts bytes, not characters: 30 letters and two accented ones are 32 characters
    // but 34 bytes, as each accented one takes two in UTF-8.
    const auto tooLong = std::make_shared<QuillWriteStringStorageOperation>(channels_, 9, 0, 0, "Unable to write friendly name",
                                                                            std::string(30, 'a') + "\xC3\xA9\xC3\xA9", 32, 401);
    const auto error = run(tooLong);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 401);
    EXPECT_EQ(failureReason(*error), "String exceeded maximum length");
    // The suggestion is the start of the text that fits: 30 bytes and one whole accented letter
    // make 32.
    EXPECT_EQ(error->userInfo().at(kLocalizedRecoverySuggestionKey), std::string(30, 'a') + "\xC3\xA9");
}

// Sends the same valid write each time, so the outcome depends on the pen's misbehaviour alone.
// Error flags map to their own codes, while a flag without a meaning here, a wrong reply type and
// a short reply share the general 307.
TEST_F(QuillStorageOperationTest, WriteRepliesAndRefusals) {
    struct Case {
        const char* name;
        TestStoragePen::Misbehaviour misbehaviour;
        std::int64_t code;  // 0: success
        std::string reason;
    };
    // An error from the radio itself is passed on with its own code, whether the command or a
    // chunk was refused. The table leaves the reason empty for these, which skips the comparison
    // of texts.
    const pf::Error refused = pf::attError(pf::AttError::WriteNotPermitted);
    const std::vector<Case> cases = {
        {"accepted", {}, 0, ""},
        {"unknown command", {.errorFlag = 1}, 305, "Unknown command sent to device"},
        {"index", {.errorFlag = 2}, 301, "Storage index out of bounds for write"},
        {"range", {.errorFlag = 3}, 302, "Storage range out of bounds for write"},
        {"checksum", {.errorFlag = 4}, 306, "Invalid checksum for write"},
        {"other flag", {.errorFlag = 9}, 307, "Unknown error trying to write to the stylus"},
        {"wrong sequence", {.replySequence = 0x77}, 305, "Command channel sequence out of order"},
        {"wrong reply type", {.replyType = 0x85}, 307, "Unknown error trying to write to the stylus"},
        {"short reply", {.shortReply = true}, 307, "Unknown error trying to write to the stylus"},
        {"command refused", {.commandAckError = refused}, refused.code(), ""},
        {"chunk refused", {.refusedChunk = 1}, refused.code(), ""},
    };
    std::uint8_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ManualClock clock;  // a refusal must end the operation, not its time-out
        pen_.misbehave(c.misbehaviour);
        const auto error = run(write(++sequence, 0, {32, 45}, sequenceOf(45)));
        // The accepted case shows that the simulated pen takes this write when nothing is wrong.
        if (c.code == 0) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        if (!c.reason.empty()) {
            EXPECT_EQ(error->localizedDescription(), "Unable to write owner link");
            EXPECT_EQ(failureReason(*error), c.reason);
        }
    }
}

// The counterpart for reads. Failures share code 304, and a wrong sequence is told apart by its
// reason.
TEST_F(QuillStorageOperationTest, ReadRepliesAndRefusals) {
    struct Case {
        const char* name;
        TestStoragePen::Misbehaviour misbehaviour;
        std::int64_t code;
        std::string reason;
    };
    // The last case adds one stray byte to the 32 asked for. The read must fail on the extra byte
    // and not cut the payload to length.
    const std::vector<Case> cases = {
        {"accepted", {}, 0, ""},
        {"error flag", {.errorFlag = 1}, 304, "An unknown error occurred when attempting to read from the stylus"},
        {"wrong sequence", {.replySequence = 0x77}, 304, "Command channel out of sequence"},
        {"wrong reply type", {.replyType = 0x83}, 304, "An unknown error occurred when attempting to read from the stylus"},
        {"short reply", {.shortReply = true}, 304, "An unknown error occurred when attempting to read from the stylus"},
        {"more bytes than asked", {.strayData = {0xEE}}, 304,
         "An unknown error occurred when attempting to read from the stylus"},
    };
    pen_.store(0, 0, sequenceOf(32));
    std::uint8_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ManualClock clock;
        pen_.misbehave(c.misbehaviour);
        const auto operation = std::make_shared<QuillReadStorageOperation>(channels_, ++sequence, 0, QuillStorageRange{0, 32},
                                                                           "Unable to read friendly name");
        const auto error = run(operation);
        if (c.code == 0) {
            EXPECT_FALSE(error);
            EXPECT_EQ(operation->data(), sequenceOf(32));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(failureReason(*error), c.reason);
        // A failed read hands out no data, even when some or all of the payload had arrived.
        EXPECT_FALSE(operation->data());
    }
}

// A pen that holds back its reply and floods the data channel does not have the read collect
// until the time-out: past a location's size the read fails at once.
TEST_F(QuillStorageOperationTest, AReadFailsOnMoreDataThanALocationHolds) {
    struct Case {
        const char* name;
        std::size_t stray;
        QuillStorageRange range;
    };
    // The limit is 128 bytes, the size of a location. The first case passes it with a single
    // notification; the second just by adding up, 20 stray bytes and 128 of payload making 148.
    const std::vector<Case> cases = {
        {"one large notification", 4096, {0, 32}},
        {"a whole location after stray bytes", 20, {0, 128}},
    };
    pen_.store(0, 0, sequenceOf(128));
    std::uint8_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ManualClock clock;
        // With the reply held back, nothing but the amount of data can end the read before its
        // time-out.
        pen_.misbehave({.silentReply = true, .strayData = pf::Data(c.stray, 0xEE)});
        const auto operation = std::make_shared<QuillReadStorageOperation>(channels_, ++sequence, 0, c.range, "Could not read");
        // Not waited for, so that the test can watch for an early end while the clock stands
        // still.
        queue_->enqueueOperation(operation, false);
        const bool failedEarly = pf::test::pumpUntil([&] { return operation->isFinished(); });
        // If the read is still collecting, the time-out has to end it; otherwise the wait below
        // would not return. The expectation comes after the wait, so the operation is over by the
        // time it fails.
        if (!failedEarly) clock.advance(2.0);
        operation->waitUntilFinished();
        EXPECT_TRUE(failedEarly);
        ASSERT_TRUE(operation->error());
        // 304 is the read's own failure; a time-out would have given 102.
        EXPECT_EQ(operation->error()->code(), 304);
        EXPECT_FALSE(operation->data());
    }
}

// A reset sends one command and is done when that is acknowledged, with no reply to wait for. The
// bytes stored at index 3 beforehand must then read as zeros.
TEST_F(QuillStorageOperationTest, ResetEndsWithItsAcknowledgement) {
    pen_.store(3, 0, sequenceOf(8));
    EXPECT_FALSE(run(std::make_shared<QuillResetStorageOperation>(channels_, 0xFF)));
    EXPECT_EQ(pen_.commands(), std::vector<pf::Data>{resetCommandWithSequenceNumber(0xFF)});
    EXPECT_EQ(pen_.bytes(3, 0, 8), pf::Data(8, 0));
}

TEST_F(QuillStorageOperationTest, APenThatNeverRepliesTimesOut) {
    pf::ManualClock clock;
    pen_.misbehave({.silentReply = true});
    const auto operation = write(3, 0, {0, 4}, sequenceOf(4));
    queue_->enqueueOperation(operation, false);
    // Four bytes make a single chunk, so once it is out just the reply is missing. Moving the
    // clock before the operation had begun to wait could leave its time-out still ahead.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return pen_.chunks().size() == 1; }));
    clock.advance(2.0);
    operation->waitUntilFinished();
    ASSERT_TRUE(operation->error());
    EXPECT_EQ(operation->error()->code(), 102);
}

// The time-out falls due while a chunk's acknowledgement is being handed to the write: the
// next chunk may go only while the write still waits, never after the time-out ended it.
TEST_F(QuillStorageOperationTest, AChunkAcknowledgedAtTheDeadlineGoesOutOnlyWhileTheWriteWaits) {
    // A write that makes its own deadline pass inside the handler for its first acknowledgement,
    // then counts chunks sent after it had stopped waiting. Both outcomes of the race are
    // accepted, as long as a finished write sends nothing more.
    class AtTheDeadline final : public QuillWriteStorageOperation {
    public:
        // The 45 bytes need three chunks, so there is still one to send when the first
        // acknowledgement comes.
        AtTheDeadline(QuillStorageChannels channels, pf::ManualClock& clock, std::shared_future<void> ended)
            : QuillWriteStorageOperation(std::move(channels), 4, 0, {0, 45}, "Unable to write owner link", sequenceOf(45)),
              clock_(clock),
              ended_(std::move(ended)) {}
        // Atomic because the delivering queue counts while the test's own thread reads the result.
        std::atomic<int> chunksAfterEnd{0};

        void dataChannelWrite(const std::optional<pf::Error>& error) override {
            // True for the first acknowledgement alone; later ones go straight on to the base
            // class.
            if (!std::exchange(deadlineCame_, true)) {
                clock_.advance(2.0);
                // Time for the time-out to end the wait, if nothing holds it off.
                ended_.wait_for(std::chrono::milliseconds(200));
            }
            // Taken before the base class runs, since its handler may itself change the state and
            // the byte count.
            const bool waits = isAwaitingConfirmation();
            const std::size_t before = bytesWritten();
            QuillWriteStorageOperation::dataChannelWrite(error);
            // A higher byte count means that the base class sent another chunk. That is held
            // against it just when the write was no longer waiting.
            if (!waits && bytesWritten() != before) ++chunksAfterEnd;
        }

    private:
        pf::ManualClock& clock_;
        const std::shared_future<void> ended_;
        bool deadlineCame_ = false;  // the delivering queue's alone
    };

    pf::ManualClock clock;
    // Chunks are still acknowledged but the reply is held back, so the write can end by its
    // time-out alone.
    pen_.misbehave({.silentReply = true});
    // Shared with the completion handler, so the promise lives as long as the handler that fulfils
    // it.
    const auto ended = std::make_shared<std::promise<void>>();
    const auto operation = std::make_shared<AtTheDeadline>(channels_, clock, ended->get_future().share());
    // Set before the operation is queued, so that its end cannot be missed. It releases the
    // handler above before its 200 ms are up.
    operation->setQuillCompletion([ended] { ended->set_value(); });
    queue_->enqueueOperation(operation, false);
    operation->waitUntilFinished();
    // An empty block run in turn on the delivering queue: when it returns, an acknowledgement
    // handler still at work there has finished, and the count is final.
    delivering_->sync([] {});
    ASSERT_TRUE(operation->error());
    EXPECT_EQ(operation->error()->code(), 102);
    EXPECT_EQ(operation->chunksAfterEnd, 0);
}


// The pen answers each command once: a timed-out read's reply that came while nothing waited
// is spent, so a later reply with that sequence is out of order, not the late one.
TEST_F(QuillStorageOperationTest, ALateReplyThatCameWhileNothingWaitedIsSpent) {
    pf::ManualClock clock;
    pen_.store(0, 0, sequenceOf(32));
    pen_.misbehave({.silentReply = true});
    const auto timedOut = std::make_shared<QuillReadStorageOperation>(channels_, 1, 0, QuillStorageRange{0, 32}, "Could not read");
    queue_->enqueueOperation(timedOut, false);
    // The clock may move only once the read is running, or its time-out would be counted from a
    // later moment.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return queue_->runningOperation() != nullptr; }));
    clock.advance(2.0);
    timedOut->waitUntilFinished();
    ASSERT_EQ(timedOut->error()->code(), 102);
    // Hands over the late reply, sequence 1, on the queue where the radio's events arrive. False
    // means that no operation took it.
    delivering_->sync([&] {
        EXPECT_FALSE(queue_->storageChannelUpdated(true, readResponseWithType(QuillStorage::ReadReply, 1, 0, 0), std::nullopt));
    });

    // The pen now answers command 2 with sequence 1. If the earlier reply still counted as owed,
    // this one would be dropped as late and the read would run into its time-out; instead it must
    // fail at once.
    pen_.misbehave({.replySequence = 1});
    const auto next = std::make_shared<QuillReadStorageOperation>(channels_, 2, 0, QuillStorageRange{0, 32}, "Could not read");
    queue_->enqueueOperation(next, false);
    const bool failedAtOnce = pf::test::pumpUntil([&] { return next->isFinished(); });
    // Lets the time-out end the read if it did not fail at once, so that the test goes on to
    // report this and does not hang.
    if (!failedAtOnce) clock.advance(2.0);
    next->waitUntilFinished();
    EXPECT_TRUE(failedAtOnce);
    ASSERT_TRUE(next->error());
    EXPECT_EQ(next->error()->code(), 304);
    EXPECT_EQ(failureReason(*next->error()), "Command channel out of sequence");
}

// The pen acknowledges each command once, in order: the acknowledgement of a command that ended
// before it came (timed out, or answered first) is that command's, not the one running when it
// comes, which waits for its own.
TEST_F(QuillStorageOperationTest, ALateAcknowledgementIsNotTakenForTheCommandThatRuns) {
    struct Case {
        const char* name;
        bool formerReplied;             // else it timed out
        std::optional<pf::Error> late;  // the former command's acknowledgement
        std::optional<pf::Error> own;
    };
    const auto refused = pf::attError(pf::AttError::WriteNotPermitted);
    // In each case the two acknowledgements differ, one an error and the other not. Were they
    // mixed up, the running command would end the opposite way.
    const std::vector<Case> cases = {
        {"timed out, then refused", false, refused, std::nullopt},
        {"timed out, then taken; the running one refused", false, std::nullopt, refused},
        {"replied to before it was acknowledged", true, std::nullopt, refused},
    };
    pf::ManualClock clock;
    // The radio no longer acknowledges by itself; the test hands over the acknowledgements in the
    // order it needs.
    radio_->setSilent();
    std::uint8_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto former =
            std::make_shared<QuillReadStorageOperation>(channels_, ++sequence, 0, QuillStorageRange{0, 0}, "Could not read");
        // Each command's time starts and its acknowledgement is owed once its write is out.
        const std::size_t sent = radio_->requestCount();
        queue_->enqueueOperation(former, false);
        ASSERT_TRUE(pf::test::pumpUntil([&] { return radio_->requestCount() > sent; }));
        if (c.formerReplied) {
            // The block runs later on another queue, so it holds copies of the queue pointer and
            // the sequence and no references to locals.
            delivering_->async([queue = queue_, s = sequence] {
                queue->storageChannelUpdated(true, readResponseWithType(QuillStorage::ReadReply, s, 0, 0), std::nullopt);
            });
        } else {
            clock.advance(2.0);
        }
        former->waitUntilFinished();
        // A reply completes the read even though its acknowledgement is still owed; without one it
        // ends with the time-out error.
        ASSERT_EQ(former->error().has_value(), !c.formerReplied);

        // A reset ends with its acknowledgement, so its result shows directly which of the two it
        // was given.
        const auto next = std::make_shared<QuillResetStorageOperation>(channels_, ++sequence);
        queue_->enqueueOperation(next, false);
        // One request more than the former command made: the reset's own write is out, and two
        // acknowledgements are now owed.
        ASSERT_TRUE(pf::test::pumpUntil([&] { return radio_->requestCount() > sent + 1; }));
        // Handed over in the order of the commands: the first belongs to the former one and must
        // leave the reset waiting, the second is the reset's own.
        delivering_->async([queue = queue_, c] {
            queue->storageChannelWritten(true, c.late);
            queue->storageChannelWritten(true, c.own);
        });
        if (!pf::test::pumpUntil([&] { return next->isFinished(); })) clock.advance(2.0);
        next->waitUntilFinished();
        EXPECT_EQ(next->error().has_value(), c.own.has_value());
        if (c.own && next->error()) {
            EXPECT_EQ(next->error()->code(), c.own->code());
        }
    }
}

}  // namespace
}  // namespace quill
