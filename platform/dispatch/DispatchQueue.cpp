#include "platform/dispatch/DispatchQueue.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>

#include "platform/dispatch/DispatchItem.h"
#include "platform/dispatch/DispatchRuntime.h"
#include "platform/values/Exception.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

struct DispatchQueue::SyncWaiter {
    std::condition_variable granted;  // waits with the queue's mutex
    bool isGranted = false;
};

struct DispatchQueue::Item {
    std::function<void()> block;
    dispatch_internal::WorkNode* node = nullptr;  // work of its own instead of a block
    SyncWaiter* waiter = nullptr;                 // a sync caller waiting for its turn instead
};

namespace {

constinit thread_local const char* tLabel = nullptr;

// Every thread that has run a queue's block owns one slot here while it lives, so that
// crash-time code can find another thread's label by its id without locks.
struct LabelSlot {
    std::atomic<pid_t> tid{0};
    std::atomic<const char*> label{nullptr};
};
constexpr std::size_t kLabelSlots = 512;
LabelSlot gLabelSlots[kLabelSlots];

struct LabelSlotOwner {
    LabelSlot* slot = nullptr;
    bool tried = false;
    ~LabelSlotOwner() {
        if (!slot) return;
        slot->label.store(nullptr, std::memory_order_release);
        slot->tid.store(0, std::memory_order_release);
        slot = nullptr;  // a block run later by a static's destructor keeps its label to itself
    }
};
thread_local LabelSlotOwner tLabelSlot;

void publishLabel(const char* label) {
    tLabel = label;
    if (!tLabelSlot.tried) {
        tLabelSlot.tried = true;
        const pid_t self = gettid();
        for (auto& slot : gLabelSlots) {
            pid_t expected = 0;
            if (slot.tid.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) {
                tLabelSlot.slot = &slot;
                break;
            }
        }
        // A full table only costs this thread its entry.
    }
    if (tLabelSlot.slot) tLabelSlot.slot->label.store(label, std::memory_order_release);
}

// Marks the thread as running `queues`' work (outermost first) for its lifetime. The marks
// chain through the stack from a trivially destructible thread-local, so they still work
// in the destructors of statics, which run after the thread's own objects are gone.
class Frames final {
public:
    // None for a null queue.
    explicit Frames(DispatchQueue* queue)
        : one_(queue), queues_(&one_), count_(queue ? 1 : 0), outer_(tTop), previous_(tLabel) {
        enter();
    }
    Frames(DispatchQueue* const* queues, std::size_t count)
        : queues_(queues), count_(count), outer_(tTop), previous_(tLabel) {
        enter();
    }
    ~Frames() {
        if (count_ == 0) return;
        tTop = outer_;
        publishLabel(previous_);
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    static bool holds(const DispatchQueue* queue) {
        for (const Frames* f = tTop; f; f = f->outer_) {
            if (std::find(f->queues_, f->queues_ + f->count_, queue) != f->queues_ + f->count_) return true;
        }
        return false;
    }
    // The queue whose work runs innermost; null outside any.
    static DispatchQueue* innermost() { return tTop ? tTop->queues_[tTop->count_ - 1] : nullptr; }

private:
    void enter() {
        if (count_ == 0) return;
        tTop = this;
        publishLabel(queues_[count_ - 1]->label().c_str());
    }

    static constinit thread_local const Frames* tTop;

    DispatchQueue* one_ = nullptr;
    DispatchQueue* const* const queues_;
    const std::size_t count_;
    const Frames* const outer_;
    const char* const previous_;
};

constinit thread_local const Frames* Frames::tTop = nullptr;

bool holds(const DispatchQueue* queue) {
    if (queue->kind() == DispatchQueue::Kind::Main && RunLoop::isMainThread()) return true;
    return Frames::holds(queue);
}

DispatchQueue* currentRaw() {
    if (auto* queue = Frames::innermost()) return queue;
    if (RunLoop::isMainThread()) return DispatchQueue::main().get();
    return nullptr;
}

// The work nodes posted to the main loop and not yet started. When the process exits, the main
// loop has stopped for good: these are dropped then, and so is every one posted later, as a
// thread may be waiting on one (a sync onto the main queue, or onto a serial queue whose turn
// is one) while the dispatch runtime waits for that thread.
class MainLoopNodes final {
public:
    // False once stopped: the caller drops the node instead.
    bool add(dispatch_internal::WorkNode& node) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        nodes_.push_back(&node);
        return true;
    }
    // True when `node` was still pending, and is the caller's to run now; looks at no more than
    // the address, as a node dropped at exit may be gone.
    bool take(const dispatch_internal::WorkNode* node) {
        std::lock_guard lock(mutex_);
        auto it = std::find(nodes_.begin(), nodes_.end(), node);
        if (it == nodes_.end()) return false;
        *it = nodes_.back();
        nodes_.pop_back();
        return true;
    }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    void stop() {
        std::vector<dispatch_internal::WorkNode*> dropped;
        {
            std::lock_guard lock(mutex_);
            stopped_.store(true, std::memory_order_release);
            dropped.swap(nodes_);
        }
        for (auto* node : dropped) node->discard();
    }

private:
    std::mutex mutex_;
    std::vector<dispatch_internal::WorkNode*> nodes_;
    std::atomic<bool> stopped_{false};  // changed under the mutex
};

// Never destroyed: posts may come while statics are torn down.
MainLoopNodes& mainLoopNodes() {
    static auto* nodes = new MainLoopNodes;
    return *nodes;
}

// Queues `node` to run on the main thread as the main queue's, or drops it once the main loop
// has stopped for good.
void postToMainLoop(dispatch_internal::WorkNode& node) {
    node.via = DispatchQueue::main().get();
    if (!mainLoopNodes().add(node)) {
        node.discard();
        return;
    }
    RunLoop::main().post([pending = &node] {
        if (mainLoopNodes().take(pending)) pending->perform();
    });
}

constexpr int kDrainBatch = 32;  // blocks per drain before the target's other work gets a turn

} // namespace

void dispatch_internal::runOnMainAndWait(const std::function<void()>& body) {
    if (RunLoop::isMainThread()) {
        body();
        return;
    }
    struct OnMain final : dispatch_internal::WorkNode {
        explicit OnMain(const std::function<void()>& work) : body(work) {}
        const std::function<void()>& body;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr failure;

        void run() override {
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
            discard();
        }
        void discard() override {
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_all();
        }
    } onMain(body);
    postToMainLoop(onMain);
    std::unique_lock lock(onMain.mutex);
    onMain.done.wait(lock, [&] { return onMain.finished; });
    if (onMain.failure) std::rethrow_exception(onMain.failure);
}

void dispatch_internal::stopMainLoopWork() { mainLoopNodes().stop(); }

void dispatch_internal::WorkNode::perform() {
    Frames frames{via};
    run();
}

void DispatchQueue::DrainNode::run() {
    const auto self = std::move(keepAlive);
    self->drain();
}

void DispatchQueue::DrainNode::discard() {
    const auto self = std::move(keepAlive);
    self->dropTurn();
}

DispatchQueue::DispatchQueue(Key, Kind kind, std::string label, std::shared_ptr<DispatchQueue> target,
                             DispatchPriority priority)
    : kind_(kind), label_(std::move(label)), target_(std::move(target)), priority_(priority) {
    drainNode_.queue = this;
}

DispatchQueue::~DispatchQueue() {
    while (!pending_.empty()) {
        if (auto item = pending_.pop_front(); item.node) item.node->discard();
    }
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(Key{}, Kind::Main, "pf.main-thread", nullptr, DispatchPriority::Default));
    return *queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::getGlobalQueue(DispatchPriority priority) {
    static auto* queues = [] {
        auto make = [](const char* label, DispatchPriority p) {
            return std::make_shared<DispatchQueue>(Key{}, Kind::Global, label, nullptr, p);
        };
        return new std::array<std::shared_ptr<DispatchQueue>, 4>{
            make("pf.global.high", DispatchPriority::High),
            make("pf.global.default", DispatchPriority::Default),
            make("pf.global.low", DispatchPriority::Low),
            make("pf.global.background", DispatchPriority::Background),
        };
    }();
    return (*queues)[static_cast<std::size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, std::shared_ptr<DispatchQueue> target) {
    if (!target) target = getGlobalQueue();
    return std::make_shared<DispatchQueue>(Key{}, Kind::Serial, std::move(label), std::move(target),
                                           DispatchPriority::Default);
}

void DispatchQueue::async(std::function<void()> block) {
    switch (kind_) {
    case Kind::Main:
        RunLoop::main().post([this, block = std::move(block)] {
            Frames frames{this};
            block();
        });
        return;
    case Kind::Global:
        dispatch_internal::workerPool(priority_).submit([this, block = std::move(block)] {
            Frames frames{this};
            block();
        });
        return;
    case Kind::Serial:
        enqueueSerial(Item{std::move(block)});
        return;
    }
}

void DispatchQueue::async(const std::shared_ptr<DispatchItem>& item) {
    if (item->claim()) post(*item);
}

void DispatchQueue::post(dispatch_internal::WorkNode& node) {
    switch (kind_) {
    case Kind::Main:
        postToMainLoop(node);
        return;
    case Kind::Global:
        node.via = this;
        dispatch_internal::workerPool(priority_).submit(node);
        return;
    case Kind::Serial:
        node.via = nullptr;  // the drain shows this queue
        enqueueSerial(Item{nullptr, &node});
        return;
    }
}

void DispatchQueue::enqueueSerial(Item item) {
    bool start;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(item));
        start = !held_;
        held_ = true;
    }
    if (start) submitDrain();
}

void DispatchQueue::submitDrain() {
    drainNode_.keepAlive = shared_from_this();
    target_->post(drainNode_);
}

void DispatchQueue::drain() {
    {
        Frames frames{this};
        for (int ran = 0;; ++ran) {
            Item item;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    held_ = false;
                    return;
                }
                if (ran == kDrainBatch) break;
                item = pending_.pop_front();
                if (item.waiter) {
                    // The sync caller holds the queue from here and releases it when done.
                    item.waiter->isGranted = true;
                    item.waiter->granted.notify_one();
                    return;
                }
            }
            if (item.node) {
                item.node->perform();
            } else {
                item.block();
            }
        }
    }
    // No longer as this queue's thread: a stopped pool drops the turn right here, and what the
    // dropped work finishes with may sync onto the queue.
    submitDrain();
}

void DispatchQueue::dropTurn() {
    std::vector<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        // What the turn would have run goes with it; a sync caller next in line still gets
        // the queue, and with none the queue is free, so that later work is dropped in turn.
        SyncWaiter* next = nullptr;
        while (!pending_.empty() && !next) {
            Item item = pending_.pop_front();
            next = item.waiter;
            if (!next) dropped.push_back(std::move(item));
        }
        if (next) {
            next->isGranted = true;
            next->granted.notify_one();
        } else {
            held_ = false;
        }
    }
    // Outside the lock: a nested queue's turn, or what a block captured, may come back here.
    for (auto& item : dropped) {
        if (item.node) item.node->discard();
    }
}

void DispatchQueue::acquire() {
    SyncWaiter waiter;
    {
        std::lock_guard lock(mutex_);
        if (!held_) {
            held_ = true;
            return;
        }
        pending_.push_back(Item{nullptr, nullptr, &waiter});
    }
    // The turn that grants it may need a worker of the pool this thread belongs to.
    const dispatch_internal::WorkerWait waiting;
    std::unique_lock lock(mutex_);
    waiter.granted.wait(lock, [&] { return waiter.isGranted; });
}

void DispatchQueue::release() {
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
            held_ = false;
            return;
        }
        if (SyncWaiter* next = pending_.front().waiter) {
            // Handed straight on: a turn on the target would wait for a free worker.
            pending_.pop_front();
            next->isGranted = true;
            next->granted.notify_one();
            return;
        }
    }
    submitDrain();
}

std::vector<DispatchQueue*> DispatchQueue::exclusiveChain() {
    std::vector<DispatchQueue*> chain;
    for (DispatchQueue* q = this; q; q = q->target_.get()) {
        if (q->kind_ != Kind::Global) chain.push_back(q);
    }
    return chain;
}

void DispatchQueue::sync(const std::function<void()>& block) {
    auto chain = exclusiveChain();
    for (DispatchQueue* q : chain) {
        // Once the main loop has stopped for good, nothing waits on it: the main thread (at exit,
        // dropping work whose captures sync onto their queue) no longer holds the main queue.
        if (q->kind_ == Kind::Main && !Frames::holds(q) && mainLoopNodes().stopped()) continue;
        if (holds(q)) {
            throw Exception(kInternalInconsistencyException,
                            "sync onto queue \"" + label_ + "\" from work that already holds " +
                                (q == this ? std::string("it") : "its target \"" + q->label_ + "\"") +
                                "; it would deadlock");
        }
    }
    if (kind_ == Kind::Global) {
        Frames frames{this};
        block();
        return;
    }
    const bool viaMain = !chain.empty() && chain.back()->kind_ == Kind::Main;
    if (viaMain) chain.pop_back();
    // Innermost first: a drain of this queue may hold an outer one while it hands over.
    std::size_t acquired = 0;
    struct Releaser {
        std::vector<DispatchQueue*>& chain;
        std::size_t& acquired;
        ~Releaser() {
            while (acquired > 0) chain[--acquired]->release();
        }
    } releaser{chain, acquired};
    for (DispatchQueue* q : chain) {
        q->acquire();
        ++acquired;
    }
    std::vector<DispatchQueue*> outerFirst(chain.rbegin(), chain.rend());
    auto body = [&] {
        Frames frames(outerFirst.data(), outerFirst.size());
        block();
    };
    if (viaMain) {
        dispatch_internal::runOnMainAndWait(body);
    } else {
        body();
    }
}

void DispatchQueue::after(TimeInterval delay, std::function<void()> block) {
    dispatch_internal::timers().schedule(Clock::uptime() + std::max(0.0, delay),
                                         [self = shared_from_this(), block = std::move(block)]() mutable {
                                             self->async(std::move(block));
                                         });
}

void DispatchQueue::setSpecific(const void* key, void* value) {
    std::lock_guard lock(specificsMutex_);
    auto it = std::find_if(specifics_.begin(), specifics_.end(), [&](const auto& e) { return e.first == key; });
    if (it != specifics_.end()) {
        if (value) {
            it->second = value;
        } else {
            specifics_.erase(it);
        }
    } else if (value) {
        specifics_.emplace_back(key, value);
    }
}

void* DispatchQueue::getSpecific(const void* key) const {
    std::lock_guard lock(specificsMutex_);
    for (const auto& [k, v] : specifics_) {
        if (k == key) return v;
    }
    return nullptr;
}

void* DispatchQueue::getSpecificCurrent(const void* key) {
    for (const DispatchQueue* q = currentRaw(); q; q = q->target_.get()) {
        if (void* value = q->getSpecific(key)) return value;
    }
    return nullptr;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    DispatchQueue* q = currentRaw();
    return q ? q->shared_from_this() : nullptr;
}

bool DispatchQueue::isCurrent() const { return holds(this); }

const char* DispatchQueue::currentLabel() noexcept { return tLabel; }

const char* DispatchQueue::labelOfThread(pid_t tid) noexcept {
    for (const auto& slot : gLabelSlots) {
        if (slot.tid.load(std::memory_order_acquire) == tid) return slot.label.load(std::memory_order_acquire);
    }
    return nullptr;
}

} // namespace pf
