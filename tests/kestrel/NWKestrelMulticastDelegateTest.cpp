// The fan-out to the kit's delegates: one order for every receiver whoever sends, delivery on
// each delegate's own queue, dead delegates pruned, removal by queue, and the debug interface
// reaching only the delegates that implement it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NWKestrelManager/NWKestrelDebugDelegate.h"
#include "NWKestrelManager/NWKestrelMulticastDelegate.h"

namespace kestrel {
namespace {

// Tests the fan-out by adding recording delegates on chosen queues, sending messages as functions
// through forward, and comparing what each delegate heard. The argument type of the function picks
// the receivers: say addresses the general interface and rssi the debug one. Recorder stores texts
// under a mutex and, if given a queue, adds a "wrong queue" entry for a delivery made elsewhere.
// Delivery is asynchronous, so the tests drain the queues before reading the texts, while count()
// can be checked straight after a call.
class Recorder : public NWKestrelDelegate {
public:
    explicit Recorder(std::shared_ptr<pf::DispatchQueue> queue = nullptr) : queue_(std::move(queue)) {}
    void kestrelManagerDidChangeDebugString(const Manager&, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (queue_ && !queue_->isCurrent()) text_.push_back("wrong queue");
        text_.push_back(text);
    }
    std::vector<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::shared_ptr<pf::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<std::string> text_;
};

// Turns an RSSI value into a text such as "rssi 41" and records it through the inherited method,
// so a single list shows both kinds of message in order of arrival.
class DebugRecorder final : public Recorder, public NWKestrelDebugDelegate {
public:
    using Recorder::Recorder;
    void kestrelConnectionManagerDidUpdateRSSIForPeripheral(const Engine&, std::uint8_t rssi,
                                                           const std::shared_ptr<NWPeripheral>&) override {
        kestrelManagerDidChangeDebugString(nullptr, "rssi " + std::to_string(rssi));
    }
};

void say(NWKestrelMulticastDelegate& fanOut, const std::string& text) {
    // The text is captured by copy because the function runs later, on the delegates' queues, when
    // the caller's string may be gone.
    fanOut.forward(std::function<void(NWKestrelDelegate&)>(
        [text](NWKestrelDelegate& d) { d.kestrelManagerDidChangeDebugString(nullptr, text); }));
}

void rssi(NWKestrelMulticastDelegate& fanOut, std::uint8_t value) {
    fanOut.forward(std::function<void(NWKestrelDebugDelegate&)>(
        [value](NWKestrelDebugDelegate& d) { d.kestrelConnectionManagerDidUpdateRSSIForPeripheral(nullptr, value, nullptr); }));
}

// Everything queued before this on `queue` has run.
void drain(const std::shared_ptr<pf::DispatchQueue>& queue) { queue->sync([] {}); }

TEST(NWKestrelMulticastDelegate, TwoSendersOneOrderForEveryReceiver) {
    NWKestrelMulticastDelegate fanOut;
    const auto queueA = pf::DispatchQueue::create("receiver-a");
    const auto queueB = pf::DispatchQueue::create("receiver-b");
    const auto a = std::make_shared<Recorder>(queueA);
    const auto b = std::make_shared<Recorder>(queueB);
    fanOut.addDelegate(a, queueA);
    fanOut.addDelegate(b, queueB);

    constexpr int kEach = 200;
    auto sender = [&](const char* name) {
        for (int i = 0; i < kEach; ++i) say(fanOut, std::string(name) + std::to_string(i));
    };
    // How the two threads interleave differs from run to run, so b is compared with what a heard
    // and not with a fixed list.
    std::thread engine(sender, "e");
    std::thread main(sender, "m");
    engine.join();
    main.join();
    // Both senders have been joined, so all 400 messages are already sent when the queues are
    // drained.
    drain(queueA);
    drain(queueB);

    const auto seen = a->text();
    ASSERT_EQ(seen.size(), 2u * kEach);
    EXPECT_EQ(b->text(), seen);
    int nextE = 0, nextM = 0;
    // The two senders may mix freely, but each one's own messages must stay in order. For "e17"
    // the letter picks nextE, which must stand at 17 and then moves to 18. A "wrong queue" entry
    // would already have broken the size of 400.
    for (const auto& text : seen) {
        int& next = text[0] == 'e' ? nextE : nextM;
        ASSERT_EQ(text.substr(1), std::to_string(next)) << "out of order (or on the wrong queue): " << text;
        ++next;
    }
}

TEST(NWKestrelMulticastDelegate, DeadDelegatesArePrunedByTheNextMessage) {
    NWKestrelMulticastDelegate fanOut;
    const auto queue = pf::DispatchQueue::create("receiver");
    const auto survivor = std::make_shared<Recorder>();
    auto departing = std::make_shared<Recorder>();
    fanOut.addDelegate(departing, queue);
    fanOut.addDelegate(survivor, queue);
    // Adding the same delegate again makes a second node. There are now three, with the live one
    // in the middle, so pruning has to drop a dead node on either side of it.
    fanOut.addDelegate(departing, queue);
    departing.reset();
    // Dead nodes still count until a message is sent. The count then drops to 1 before the queue
    // is drained, so pruning belongs to the sending and not to the delivery.
    EXPECT_EQ(fanOut.count(), 3u);
    say(fanOut, "hello");
    EXPECT_EQ(fanOut.count(), 1u);
    drain(queue);
    EXPECT_EQ(survivor->text(), std::vector<std::string>{"hello"});
}

TEST(NWKestrelMulticastDelegate, Removal) {
    const auto queueA = pf::DispatchQueue::create("receiver-a");
    const auto queueB = pf::DispatchQueue::create("receiver-b");
    struct Case {
        const char* name;
        std::function<void(NWKestrelMulticastDelegate&, const Recorder*)> remove;
        std::size_t left;
        std::vector<std::string> heard;
    } cases[] = {
        {"by queue keeps the other queue's node",
         [&](auto& f, auto* d) { f.removeDelegate(d, queueA); }, 1, {"x"}},
        {"without a queue removes every node", [&](auto& f, auto* d) { f.removeDelegate(d); }, 0, {}},
        {"all", [&](auto& f, auto*) { f.removeAllDelegates(); }, 0, {}},
        {"of a stranger changes nothing",
         [&](auto& f, auto*) {
             // Never added, so no node matches its address and both stay.
             Recorder stranger;
             f.removeDelegate(&stranger);
         },
         2, {"x", "x"}},
    };
    // Every case starts with one delegate on two queues, which makes two nodes. The expected texts
    // hold one "x" for each node left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NWKestrelMulticastDelegate fanOut;
        const auto delegate = std::make_shared<Recorder>();
        fanOut.addDelegate(delegate, queueA);
        fanOut.addDelegate(delegate, queueB);
        c.remove(fanOut, delegate.get());
        EXPECT_EQ(fanOut.count(), c.left);
        say(fanOut, "x");
        // Both queues are drained even when no node should be left, so a message that was
        // delivered anyway would be seen.
        drain(queueA);
        drain(queueB);
        EXPECT_EQ(delegate->text(), c.heard);
    }
}

TEST(NWKestrelMulticastDelegate, NullDelegateOrQueueIsIgnored) {
    NWKestrelMulticastDelegate fanOut;
    fanOut.addDelegate(nullptr, pf::DispatchQueue::create("receiver"));
    // The recorder dies at the end of this statement, but a dead node would still be counted until
    // the next message, so a count of 0 shows that none was made.
    fanOut.addDelegate(std::make_shared<Recorder>(), nullptr);
    EXPECT_EQ(fanOut.count(), 0u);
}

// A message of the debug interface reaches only the delegates that implement it; with none
// it reaches no one and nothing fails.
TEST(NWKestrelMulticastDelegate, DebugMessagesOnlyToDebugDelegates) {
    NWKestrelMulticastDelegate fanOut;
    const auto queue = pf::DispatchQueue::create("receiver");
    const auto plain = std::make_shared<Recorder>();
    fanOut.addDelegate(plain, queue);
    // Sent while no debug delegate is present. It must be dropped, not held back: the debug
    // recorder added next hears 41 but not 40.
    rssi(fanOut, 40);
    const auto debug = std::make_shared<DebugRecorder>();
    fanOut.addDelegate(debug, queue);
    rssi(fanOut, 41);
    say(fanOut, "both");
    drain(queue);
    EXPECT_EQ(plain->text(), std::vector<std::string>{"both"});
    EXPECT_EQ(debug->text(), (std::vector<std::string>{"rssi 41", "both"}));
}

// Hears debug strings and hands each to `heard`.
class Listener final : public NWKestrelDelegate {
public:
    explicit Listener(std::function<void(const std::string&)> heard) : heard_(std::move(heard)) {}
    void kestrelManagerDidChangeDebugString(const Manager&, const std::string& text) override { heard_(text); }

private:
    std::function<void(const std::string&)> heard_;
};

// A delivered message held the last reference to an object whose destructor sends another
// message to the same delegate and waits for it: on a concurrent queue the second drain runs
// on another thread, which must not find the first one's lock still held.
TEST(NWKestrelMulticastDelegate, AMessagesLastReferenceGoesWithNoLockHeld) {
    NWKestrelMulticastDelegate fanOut;
    std::promise<void> afterHeard;
    const auto listener = std::make_shared<Listener>([&](const std::string& text) {
        // Only the text "after" completes the promise, and it is sent once; setting a promise a
        // second time would throw.
        if (text == "after") afterHeard.set_value();
    });
    fanOut.addDelegate(listener, pf::DispatchQueue::getGlobalQueue());

    // Shared because both the destructor below and the end of the test wait for it.
    const auto heard = afterHeard.get_future().share();
    std::promise<bool> outcome;
    struct LastHold {
        LastHold(NWKestrelMulticastDelegate& f, std::shared_future<void> h, std::promise<bool>& o)
            : fanOut(f), heard(std::move(h)), outcome(o) {}
        // Runs on the thread that drops the last reference, which should be the one delivering the
        // message. If that thread still held the fan-out's lock, the second message could not get
        // through, and the limited wait turns this into a false outcome in place of a hang.
        ~LastHold() {
            say(fanOut, "after");
            outcome.set_value(heard.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        }
        NWKestrelMulticastDelegate& fanOut;
        std::shared_future<void> heard;
        std::promise<bool>& outcome;
    };
    auto hold = std::make_shared<LastHold>(fanOut, heard, outcome);
    // The message runs only once the sender has let go of its own references.
    std::promise<void> sent;
    const auto released = sent.get_future().share();
    // The message keeps hold alive and waits until the sender has dropped its own reference and
    // the temporary function. Otherwise the last release could happen on the test's thread, and
    // the destructor would say nothing about the delivering one.
    fanOut.forward(std::function<void(NWKestrelDelegate&)>([hold, released](NWKestrelDelegate&) {
        released.wait_for(std::chrono::seconds(5));
    }));
    hold.reset();
    sent.set_value();

    auto result = outcome.get_future();
    // Longer than the two waits of 5 seconds that can come one after the other, so a blocked
    // message is reported as a false result and not as a timeout here.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_TRUE(result.get()) << "the second message waited for the first one's release";
    // Waits even if the check above failed, because the listener refers to the promise in this
    // function, which should not go away before a late message has used it.
    EXPECT_EQ(heard.wait_for(std::chrono::seconds(15)), std::future_status::ready);
}

} // namespace
} // namespace kestrel
