/*
 * Drives reads and writes of pen characteristics through the reader-writer and its operation
 * queue, with a test radio in place of the pen. A request goes to the radio, the radio's answer
 * arrives on the delivering queue, and the operation that is running takes it or lets a time-out
 * on the manual clock end it. Confirmations do not say which request they belong to, so much of
 * the testing concerns answers that come late, never, or for something else. Tests that wait do so
 * in a fixed order: request seen, delivering queue drained, then clock moved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "quill/QuillError.h"
#include "quill/QuillStylusCharacteristicReaderWriter.h"
#include "tests/quill/QuillTestPen.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

using test::characteristic;
using test::TestRadio;

class QuillCharacteristicOperationTest : public ::testing::Test {
protected:
    // Without this the radio would have no operation queue to hand its confirmations to.
    QuillCharacteristicOperationTest() { radio_->attach(queue_); }

    struct ReadResult {
        std::optional<pf::Data> data;
        std::optional<pf::Error> error;
    };
    // The false asks for a synchronous read: the completion has run by the time the call returns,
    // so it may write to a local by reference.
    ReadResult readNow(const std::shared_ptr<pf::GattCharacteristic>& ch) {
        ReadResult result;
        readerWriter_.readCharacteristic(ch, "Unable to read battery level", false,
                                         [&](const auto& data, const auto& error) { result = {data, error}; });
        return result;
    }

    // An asynchronous read the pen answers (or not) as set; when its answer was not taken,
    // the manual clock runs it to its time-out.
    ReadResult readAndSettle(pf::ManualClock& clock) {
        // A promise carries the result across, because the completion runs on another thread.
        std::promise<ReadResult> done;
        auto result = done.get_future();
        // Counted before the request is sent, so the wait below cannot mistake an earlier request
        // for this one.
        const std::size_t before = radio_->handledCount();
        readerWriter_.readCharacteristic(battery_, "Unable to read battery level", true,
                                         [&](const auto& data, const auto& error) { done.set_value({data, error}); });
        EXPECT_TRUE(pf::test::pumpUntil([&] { return radio_->handledCount() > before; }));
        // An empty block run in turn on the queue returns only after the deliveries queued before
        // it are done.
        delivering_->sync([] {});
        // An operation still running at this point did not take its answer, or got none; 2.0
        // seconds is the default time-out and ends it. If it has finished, the clock is left
        // alone.
        if (queue_->runningOperation()) clock.advance(2.0);
        EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return result.get();
    }

    // Members are built in the order they are declared: the queue goes into the radio and the
    // operation queue, and both of those into the reader-writer, so this order must be kept.
    const std::shared_ptr<pf::DispatchQueue> delivering_ = pf::DispatchQueue::create("test.quill.bluetooth");
    const std::shared_ptr<TestRadio> radio_ = std::make_shared<TestRadio>(delivering_);
    const std::shared_ptr<QuillOperationQueue> queue_ = std::make_shared<QuillOperationQueue>("test.quill.operations", delivering_);
    QuillStylusCharacteristicReaderWriter readerWriter_{radio_, queue_};
    const std::shared_ptr<pf::GattCharacteristic> battery_ = characteristic("2a19");
    const std::shared_ptr<pf::GattCharacteristic> led_ = characteristic("2a2e");
};

TEST_F(QuillCharacteristicOperationTest, OutcomesOfOneRead) {
    struct Case {
        const char* name;
        bool hasCharacteristic;
        bool connected;
        std::optional<pf::Error> platformError;
        std::int64_t code;  // 0: success
        const char* reason;
        std::size_t requests;
    };
    // Made outside the table so that a row can use both the error and its code.
    const pf::Error attError = pf::attError(pf::AttError::ReadNotPermitted);
    // Failures found before sending leave the request count at 0. An empty reason marks the row
    // whose error comes from the platform and must be passed on unchanged.
    const std::vector<Case> cases = {
        {"success", true, true, std::nullopt, 0, "", 1},
        {"no characteristic", false, true, std::nullopt, 101, "No matching characteristic for this device", 0},
        {"not connected", true, false, std::nullopt, 104, "The stylus is not connected", 0},
        {"platform error", true, true, attError, attError.code(), "", 1},
    };
    radio_->setValue("2a19", {0x1C});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The radio lives through all the rows, so only the difference counts.
        const std::size_t before = radio_->requestCount();
        radio_->setConnected(c.connected);
        if (c.platformError) {
            // This answer carries a byte of data along with the error, and the result must still
            // hold no data.
            radio_->setAnswer([&](const test::Request&, const auto& ch) { radio_->deliverValue(ch, pf::Data{1}, c.platformError); });
        } else {
            // Puts the radio back to answering with the value set above, undoing the answer of an
            // earlier row.
            radio_->setAnswer(nullptr);
        }
        const auto result = readNow(c.hasCharacteristic ? battery_ : nullptr);
        EXPECT_EQ(radio_->requestCount() - before, c.requests);
        if (c.code == 0) {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(result.data, pf::Data{0x1C});
            continue;
        }
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code(), c.code);
        EXPECT_FALSE(result.data);
        // Errors raised by the library carry its domain, the caller's text as description and the
        // cause as failure reason.
        if (*c.reason) {
            EXPECT_EQ(result.error->domain(), kQuillTouchSDKErrorDomain);
            EXPECT_EQ(result.error->localizedDescription(), "Unable to read battery level");
            EXPECT_EQ(failureReason(*result.error), c.reason);
        } else {
            EXPECT_EQ(*result.error, *c.platformError);
        }
    }
}

TEST_F(QuillCharacteristicOperationTest, WritesSendTheValueAndReportTheAcknowledgement) {
    std::optional<std::pair<bool, std::optional<pf::Error>>> outcome;
    readerWriter_.writeCharacteristic(led_, "Unable to write current LED Color", {0xFF, 0x7F, 0x00, 0x3F}, false,
                                      [&](bool ok, const auto& error) { outcome = {ok, error}; });
    // The write is synchronous, so the outcome is already there without waiting.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->first);
    EXPECT_FALSE(outcome->second);
    const auto requests = radio_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].reading);
    // The characteristic was created with lower-case letters, and the request shows the identifier
    // in upper case.
    EXPECT_EQ(requests[0].uuid, "2A2E");
    EXPECT_EQ(requests[0].data, (pf::Data{0xFF, 0x7F, 0x00, 0x3F}));
}

TEST_F(QuillCharacteristicOperationTest, TimeOutsDefaultToTwoSeconds) {
    struct Case {
        pf::TimeInterval configured;
        pf::TimeInterval waited;
    };
    // Zero and negative values mean the default of 2 seconds, not an immediate time-out; 0.5 is
    // taken as it is.
    for (const auto& c : std::vector<Case>{{0, 2.0}, {-1, 2.0}, {0.5, 0.5}}) {
        SCOPED_TRACE(c.configured);
        pf::ManualClock clock;
        radio_->setSilent();
        readerWriter_.setTimeout(c.configured);
        const std::size_t before = radio_->requestCount();
        std::promise<std::optional<pf::Error>> done;
        auto finished = done.get_future();
        // A synchronous write blocks its caller until the time-out, so it needs a thread of its
        // own while this one moves the clock.
        std::thread caller([&] {
            readerWriter_.writeCharacteristic(led_, "Unable to write current LED Color", {0, 0, 0}, false,
                                              [&](bool, const auto& error) { done.set_value(error); });
        });
        // The clock must not move before the request is out, or the step would not count towards
        // its time-out.
        ASSERT_TRUE(pf::test::pumpUntil([&] { return radio_->requestCount() > before; }));
        // Stops 0.01 seconds short, at 1.99 or 0.49, where the request must still be waiting; the
        // second step reaches the limit exactly.
        clock.advance(c.waited - 0.01);
        EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.advance(0.01);
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // The thread's lambda refers to locals of this loop round, so it has to end before they
        // do.
        caller.join();
        const auto error = finished.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 102);
        EXPECT_EQ(failureReason(*error), "Command timed out");
    }
}

TEST_F(QuillCharacteristicOperationTest, ALateConfirmationNeverCompletesTheNextRequest) {
    pf::ManualClock clock;
    radio_->setSilent();
    std::promise<ReadResult> first, second;
    readerWriter_.readCharacteristic(battery_, "Unable to read battery level", true,
                                     [&](const auto& data, const auto& error) { first.set_value({data, error}); });
    ASSERT_TRUE(pf::test::pumpUntil([&] { return radio_->requestCount() == 1; }));
    // Times out the first request, which leaves its answer outstanding.
    clock.advance(2.0);
    auto timedOut = first.get_future().get();
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->code(), 102);

    readerWriter_.readCharacteristic(battery_, "Unable to read battery level", true,
                                     [&](const auto& data, const auto& error) { second.set_value({data, error}); });
    // Both conditions are needed: the late answer below has to arrive while the second operation
    // is running, or it would prove nothing.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return radio_->requestCount() == 2 && queue_->runningOperation(); }));
    auto secondResult = second.get_future();
    // Same characteristic and same kind as the second request expects, so only the memory of the
    // earlier time-out can tell that it is stale.
    radio_->deliverValue(battery_, pf::Data{0x0A});  // the answer to the first request
    // Makes sure that the late answer has been handled before the next line checks that nothing
    // completed.
    delivering_->sync([] {});
    EXPECT_EQ(secondResult.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    radio_->deliverValue(battery_, pf::Data{0x1C});
    ASSERT_EQ(secondResult.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto result = secondResult.get();
    EXPECT_FALSE(result.error);
    // 0x1C and not 0x0A: the second request got its own answer.
    EXPECT_EQ(result.data, pf::Data{0x1C});
}

TEST_F(QuillCharacteristicOperationTest, AnAnswerThatNeverComesCostsAtMostOneMoreFailure) {
    pf::ManualClock clock;
    radio_->setSilent();
    const auto silent = readAndSettle(clock);
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->code(), 102);

    radio_->setAnswer(nullptr);
    radio_->setValue("2a19", {0x1C});
    // The first prompt answer may be taken for the one owed; after that the pen is believed.
    readAndSettle(clock);
    // Two reads in a row, so that one lucky success does not hide a debt still being carried
    // along.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto result = readAndSettle(clock);
        EXPECT_FALSE(result.error) << result.error->code();
        EXPECT_EQ(result.data, pf::Data{0x1C});
    }
}

// Every request that timed out was owed a late answer for as long as the link lasted: a pen
// silent for a long while then had as many of its prompt answers thrown away.
TEST_F(QuillCharacteristicOperationTest, APenSilentForLongIsBelievedAgainAfterAFewAnswers) {
    constexpr int kSilent = 40;
    pf::ManualClock clock;
    radio_->setSilent();
    for (int i = 0; i < kSilent; ++i) {
        ASSERT_TRUE(readAndSettle(clock).error);
    }

    radio_->setAnswer(nullptr);
    radio_->setValue("2a19", {0x1C});
    int failed = 0;
    while (failed < kSilent / 2 && readAndSettle(clock).error) ++failed;
    EXPECT_LT(failed, kSilent / 2);
    // One more read shows that the pen stays believed after the first success.
    const auto result = readAndSettle(clock);
    EXPECT_FALSE(result.error) << result.error->code();
    EXPECT_EQ(result.data, pf::Data{0x1C});
}

TEST_F(QuillCharacteristicOperationTest, ANewLinkOwesNoLateAnswer) {
    pf::ManualClock clock;
    radio_->setSilent();
    ASSERT_TRUE(readAndSettle(clock).error);
    // Stands for the end of the link: answers owed on the old link can no longer arrive, so the
    // queue must forget them.
    queue_->abandonAll();

    radio_->setAnswer(nullptr);
    radio_->setValue("2a19", {0x1C});
    // Here the very first read has to succeed, whereas without a new link it may be lost to the
    // answer still owed.
    const auto result = readAndSettle(clock);
    EXPECT_FALSE(result.error) << result.error->code();
    EXPECT_EQ(result.data, pf::Data{0x1C});
}

TEST_F(QuillCharacteristicOperationTest, ConfirmationsReachOnlyTheRunningOperationOfTheirCharacteristic) {
    radio_->setSilent();
    std::promise<ReadResult> done;
    readerWriter_.readCharacteristic(battery_, "Unable to read battery level", true,
                                     [&](const auto& data, const auto& error) { done.set_value({data, error}); });
    // The deliveries below must meet a running operation, otherwise they would be ignored for lack
    // of one.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return queue_->runningOperation() != nullptr; }));
    auto result = done.get_future();
    radio_->deliverValue(led_, pf::Data{1, 2, 3});  // another characteristic
    radio_->deliverWrite(battery_);                 // a write confirmation, not a read
    // Both foreign confirmations have been handled once this returns, so the short wait below
    // really tests that they were ignored.
    delivering_->sync([] {});
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    radio_->deliverValue(battery_, pf::Data{0x15});
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get().data, pf::Data{0x15});
}

TEST_F(QuillCharacteristicOperationTest, CompletionsRunOffTheDeliveringQueueAndMayChainSynchronousRequests) {
    radio_->setValue("2a19", {0x1C});
    radio_->setValue("2a2e", {0xFF, 0, 0});
    std::promise<ReadResult> chained;
    // Starts as true, so the check at the end passes only if the completion ran and stored its
    // answer.
    std::atomic<bool> onDelivering{true};
    readerWriter_.readCharacteristic(battery_, "first", true, [&](const auto&, const auto&) {
        onDelivering = delivering_->isCurrent();
        // A synchronous read waits for a confirmation from the delivering queue, so calling it
        // here works only because the completion runs elsewhere. The promise is set last, after
        // the flag has been stored.
        chained.set_value(readNow(led_));
    });
    auto result = chained.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(onDelivering);
    const auto second = result.get();
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.data, (pf::Data{0xFF, 0, 0}));
}

using QuillCharacteristicOperationDeathTest = QuillCharacteristicOperationTest;

TEST_F(QuillCharacteristicOperationDeathTest, ASynchronousRequestOnTheDeliveringQueueIsRefused) {
    // The fixture's queues may have threads running, and a plain fork copies only the calling one.
    // This style starts the program afresh for the child instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The waiting caller would block the very queue that has to bring its answer and so wait for
    // itself; the program ends with this message instead of hanging.
    EXPECT_DEATH(delivering_->sync([&] { readNow(battery_); }),
                 "synchronous pen request on the queue that delivers its confirmations");
}

}  // namespace
}  // namespace quill
