/*
 * Checks that injected call events reach the handlers of the living call centres, in order and on
 * a thread other than the main one, and that the list of current calls follows them. Handlers
 * record what they get under a lock, and the test runs the main loop until enough has been
 * recorded. The case of a process without free descriptors runs in a child of the same binary, so
 * that the shortage does not touch the other tests.
 */
#include "platform/device/Telephony.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunUntil.h"
#include "tests/support/ScopedEnv.h"

namespace pf {
namespace {

// Collects a centre's events from the telephony thread and wakes the main loop for each.
struct Received {
    // Guards the fields below while events may still arrive. Tests read them directly only after
    // the expected count is reached and nothing more has been injected.
    std::mutex mutex;
    std::vector<Call> calls;
    bool anyOnMainThread = false;
    std::vector<std::thread::id> threads;

    // The handler captures this, so the record must outlive the centre that holds it. The tests
    // declare each Received before its CallCenter, which is thus destroyed first.
    CallCenter::EventHandler handler() {
        return [this](const Call& call) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(call);
                anyOnMainThread = anyOnMainThread || RunLoop::isMainThread();
                threads.push_back(std::this_thread::get_id());
            }
            // Posted after the call is stored and the lock released, so a condition checked on
            // this wake sees the new count and need not wait for the mutex.
            RunLoop::main().post([] {});
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

TEST(TelephonyTest, InjectedEventsReachEveryCentreInOrderOnTheTelephonyThread) {
    Received one;
    Received two;
    CallCenter first;
    CallCenter second;
    first.setCallEventHandler(one.handler());
    second.setCallEventHandler(two.handler());

    // Injecting without an ID starts a new call and returns it; passing the returned callID, as
    // the next line does, changes the state of that same call.
    const Call incoming = CallCenter::injectCallEvent(CallState::Incoming);
    CallCenter::injectCallEvent(CallState::Connected, incoming.callID);
    const Call dialing = CallCenter::injectCallEvent(CallState::Dialing);
    ASSERT_TRUE(test::runUntil([&] { return one.count() == 3 && two.count() == 3; }));

    EXPECT_NE(incoming.callID, dialing.callID);
    const std::vector<Call> expected{incoming, {incoming.callID, CallState::Connected}, dialing};
    EXPECT_EQ(one.calls, expected);
    EXPECT_EQ(two.calls, expected);
    EXPECT_FALSE(one.anyOnMainThread);
    EXPECT_NE(one.threads.front(), std::this_thread::get_id());
    // One entry for each call, with its latest state: three events have left two calls, the first
    // now Connected in place of Incoming.
    EXPECT_EQ(first.currentCalls(), (std::vector<Call>{{incoming.callID, CallState::Connected}, dialing}));

    CallCenter::injectCallEvent(CallState::Disconnected, incoming.callID);
    ASSERT_TRUE(test::runUntil([&] { return one.count() == 4 && two.count() == 4; }));
    // Disconnecting removes the call from the list, although the event itself is still delivered
    // to the handlers.
    EXPECT_EQ(first.currentCalls(), std::vector<Call>{dialing});
    EXPECT_STREQ(callStateName(one.calls.back().callState), "CTCallStateDisconnected");
}

TEST(TelephonyTest, DestroyedCentreHearsNothingMore) {
    Received gone;
    Received witness;
    CallCenter staying;
    staying.setCallEventHandler(witness.handler());
    {
        CallCenter leaving;
        leaving.setCallEventHandler(gone.handler());
    }
    // The staying centre proves that the event went out. Without it, a count of 0 for the
    // destroyed one could just mean that nothing had been delivered yet.
    CallCenter::injectCallEvent(CallState::Incoming);
    ASSERT_TRUE(test::runUntil([&] { return witness.count() == 1; }));
    EXPECT_EQ(gone.count(), 0u);
}

constexpr const char* kNoDescriptorsChild = "TREVLIN_TELEPHONY_NO_DESCRIPTORS_CHILD";

TEST(TelephonyChildProcess, AnEventWithoutDescriptorsThrowsAndALaterOneIsDelivered) {
    // The skip keeps a normal run of all tests from exhausting this process's descriptors.
    if (!std::getenv(kNoDescriptorsChild)) GTEST_SKIP() << "runs only as a child of TelephonyTest.WithoutDescriptors*";
    // UBSan checks a type through a pipe the first time it meets it, which fails without
    // descriptors and reads as a fault: meet the types here first.
    try {
        RunLoopThread("test.warm").loop();
        throw std::system_error(EMFILE, std::generic_category());
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EMFILE) << e.what();
    }
    Received received;
    CallCenter center;
    {
        const test::AllDescriptorsTaken taken;
        // The first handler starts the thread, which then cannot make its loop.
        center.setCallEventHandler(received.handler());
        // The failure to start the telephony thread's loop surfaces here, in the thread that
        // injects, and not when the handler is set.
        EXPECT_THROW(CallCenter::injectCallEvent(CallState::Incoming), std::system_error);
    }
    // Uses the same centre and handler once descriptors are free again. The record then holds only
    // this Dialing call, so the failed Incoming event was not kept for later delivery.
    const Call call = CallCenter::injectCallEvent(CallState::Dialing);
    ASSERT_TRUE(test::runUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.calls, std::vector<Call>{call});
}

TEST(TelephonyTest, WithoutDescriptorsTheCallerHearsOfItAndTheNextEventGetsThrough) {
    const test::ScopedEnv asChild(kNoDescriptorsChild, "1");
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=TelephonyChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // A skipped test also exits with 0, so the OK line is needed to show that the child ran the
    // case to its end.
    EXPECT_NE(output->find("[       OK ] TelephonyChildProcess.AnEventWithoutDescriptorsThrowsAndALaterOneIsDelivered"),
              std::string::npos)
        << *output;
}

} // namespace
} // namespace pf
