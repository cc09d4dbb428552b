#include "platform/device/Telephony.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "tests/support/RunUntil.h"

namespace pf {
namespace {

// Collects a centre's events from the telephony thread and wakes the main loop for each.
struct Received {
    std::mutex mutex;
    std::vector<Call> calls;
    bool anyOnMainThread = false;
    std::vector<std::thread::id> threads;

    CallCenter::EventHandler handler() {
        return [this](const Call& call) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(call);
                anyOnMainThread = anyOnMainThread || RunLoop::isMainThread();
                threads.push_back(std::this_thread::get_id());
            }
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
    EXPECT_EQ(first.currentCalls(), (std::vector<Call>{{incoming.callID, CallState::Connected}, dialing}));

    CallCenter::injectCallEvent(CallState::Disconnected, incoming.callID);
    ASSERT_TRUE(test::runUntil([&] { return one.count() == 4 && two.count() == 4; }));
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
    CallCenter::injectCallEvent(CallState::Incoming);
    ASSERT_TRUE(test::runUntil([&] { return witness.count() == 1; }));
    EXPECT_EQ(gone.count(), 0u);
}

} // namespace
} // namespace pf
