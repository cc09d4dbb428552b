// The callback chain on a harmless signal, in this process: callbacks run latest first, each
// may hand on to the next, and the chain ends in the action that was installed before.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "analytics/Source/TallyKLCrashAsyncSafeList.h"
#include "analytics/Source/TallyKLCrashSignalHandler.h"
#include "platform/crashtime/AlternateSignalStack.h"

namespace tally {
namespace {

std::string trail;  // touched only inside the handler, read after it returned

void previousAction(int, siginfo_t*, void*) { trail += "previous;"; }

int passOn(int signo, siginfo_t* info, ucontext_t* context, void* name, const TallyKLCrashSignalHandler::NextHandler* next) {
    trail += static_cast<const char*>(name);
    trail += ";";
    return next ? next->invoke(signo, info, context) : 0;
}

int handle(int, siginfo_t*, ucontext_t*, void* name, const TallyKLCrashSignalHandler::NextHandler*) {
    trail += static_cast<const char*>(name);
    trail += ";";
    return 1;
}

class TallyCrashSignalHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction previous{};
        previous.sa_sigaction = previousAction;
        previous.sa_flags = SA_SIGINFO;
        ASSERT_EQ(::sigaction(SIGUSR2, &previous, &saved_), 0);
        trail.clear();
    }
    void TearDown() override {
        TallyKLCrashSignalHandler::sharedHandler().resetHandlers();
        ::sigaction(SIGUSR2, &saved_, nullptr);
    }
    struct sigaction saved_{};
};

TEST_F(TallyCrashSignalHandlerTest, LatestFirstThenEarlierThenThePreviousAction) {
    auto& handler = TallyKLCrashSignalHandler::sharedHandler();
    std::string error;
    static char first[] = "first";
    static char second[] = "second";
    ASSERT_TRUE(handler.registerHandlerForSignal(SIGUSR2, passOn, first, &error)) << error;
    // A second registration of the signal keeps the action saved the first time (not ours).
    ASSERT_TRUE(handler.registerHandlerForSignal(SIGUSR2, passOn, second, &error)) << error;
    EXPECT_GE(pf::AlternateSignalStack::currentThreadStackSize(), pf::AlternateSignalStack::kSize);

    ::raise(SIGUSR2);
    EXPECT_EQ(trail, "second;first;previous;");
}

TEST_F(TallyCrashSignalHandlerTest, ACallbackThatHandlesTheSignalEndsTheChain) {
    auto& handler = TallyKLCrashSignalHandler::sharedHandler();
    std::string error;
    static char earlier[] = "earlier";
    static char stopper[] = "stopper";
    ASSERT_TRUE(handler.registerHandlerForSignal(SIGUSR2, passOn, earlier, &error));
    ASSERT_TRUE(handler.registerHandlerForSignal(SIGUSR2, handle, stopper, &error));
    ::raise(SIGUSR2);
    EXPECT_EQ(trail, "stopper;");
}

TEST(TallyCrashAsyncSafeList, ANodeRemovedWhileAReaderIsInsideIsParkedNotFreed) {
    TallyKLCrashAsyncSafeList<int> list;
    list.append(1);
    list.append(2);
    list.prepend(0);
    list.enter();
    const auto* first = list.next(nullptr);
    const auto* middle = list.next(first);
    ASSERT_EQ(middle->value, 1);
    EXPECT_TRUE(list.remove(1));
    // The reader still stands on the removed node and can read it.
    EXPECT_EQ(list.parkedNodes(), 1);
    EXPECT_EQ(middle->value, 0);
    list.leave();

    std::string order;
    list.enter();
    for (const auto* n = list.next(nullptr); n; n = list.next(n)) order += std::to_string(n->value);
    list.leave();
    EXPECT_EQ(order, "02");

    EXPECT_TRUE(list.remove(2));  // no reader: freed at once
    EXPECT_EQ(list.parkedNodes(), 1);
    list.append(7);  // reuses the parked node
    EXPECT_EQ(list.parkedNodes(), 0);
    EXPECT_FALSE(list.remove(5));
}

} // namespace
} // namespace tally
