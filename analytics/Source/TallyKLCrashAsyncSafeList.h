#pragma once
// A doubly linked list that signal handlers walk while other threads change it. Writers
// (append, prepend, remove) serialise on a spin lock and publish a node only after its fields
// are visible; readers take no lock, only count themselves in (enter/leave) and follow the
// next links. A node removed while a reader is in is not freed but parked on a free list
// (and reused by a later append), so a reader never follows freed memory.

#include <atomic>
#include <utility>

namespace tally {

template <typename T>
class TallyKLCrashAsyncSafeList final {
public:
    struct Node {
        T value;
        std::atomic<Node*> prev{nullptr};
        std::atomic<Node*> next{nullptr};
    };

    TallyKLCrashAsyncSafeList() = default;
    ~TallyKLCrashAsyncSafeList() {
        for (Node* n = head_.load(); n;) delete std::exchange(n, n->next.load());
        for (Node* n = free_; n;) delete std::exchange(n, n->next.load());
    }
    TallyKLCrashAsyncSafeList(const TallyKLCrashAsyncSafeList&) = delete;
    TallyKLCrashAsyncSafeList& operator=(const TallyKLCrashAsyncSafeList&) = delete;

    void append(const T& value) {
        SpinGuard guard(lock_);
        Node* node = takeNode(value);
        Node* tail = tail_.load(std::memory_order_relaxed);
        node->prev.store(tail, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        (tail ? tail->next : head_).store(node, std::memory_order_release);
        tail_.store(node, std::memory_order_release);
    }

    void prepend(const T& value) {
        SpinGuard guard(lock_);
        Node* node = takeNode(value);
        Node* head = head_.load(std::memory_order_relaxed);
        node->next.store(head, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (head) head->prev.store(node, std::memory_order_release);
        else tail_.store(node, std::memory_order_release);
        head_.store(node, std::memory_order_release);
    }

    // Removes the first node holding value; false when there is none.
    bool remove(const T& value) {
        SpinGuard guard(lock_);
        for (Node* n = head_.load(std::memory_order_relaxed); n; n = n->next.load(std::memory_order_relaxed)) {
            if (!(n->value == value)) continue;
            unlink(n);
            return true;
        }
        return false;
    }

    void removeAll() {
        SpinGuard guard(lock_);
        while (Node* n = head_.load(std::memory_order_relaxed)) unlink(n);
    }

    // Readers: between enter() and leave(), next(nullptr) is the head and next(node) its successor.
    void enter() { readers_.fetch_add(1, std::memory_order_acq_rel); }
    void leave() { readers_.fetch_sub(1, std::memory_order_acq_rel); }
    const Node* next(const Node* after) const {
        return after ? after->next.load(std::memory_order_acquire) : head_.load(std::memory_order_acquire);
    }
    // Nodes parked for reuse; a removal with no reader inside frees its node at once.
    int parkedNodes() const {
        int count = 0;
        for (const Node* n = free_; n; n = n->next.load()) ++count;
        return count;
    }

private:
    class SpinGuard {
    public:
        explicit SpinGuard(std::atomic_flag& flag) : flag_(flag) {
            while (flag_.test_and_set(std::memory_order_acquire)) {}
        }
        ~SpinGuard() { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag& flag_;
    };

    // Under the lock: takes n out of the list, then frees or parks it.
    void unlink(Node* n) {
        Node* prev = n->prev.load(std::memory_order_relaxed);
        Node* next = n->next.load(std::memory_order_relaxed);
        (prev ? prev->next : head_).store(next, std::memory_order_release);
        (next ? next->prev : tail_).store(prev, std::memory_order_release);
        if (readers_.load(std::memory_order_acquire) < 1) {
            delete n;
            return;
        }
        n->value = T{};
        n->prev.store(nullptr, std::memory_order_relaxed);
        n->next.store(free_, std::memory_order_relaxed);
        free_ = n;
    }

    Node* takeNode(const T& value) {
        Node* node = free_;
        if (node) free_ = node->next.load(std::memory_order_relaxed);
        else node = new Node;
        node->value = value;
        node->next.store(nullptr, std::memory_order_relaxed);
        node->prev.store(nullptr, std::memory_order_relaxed);
        return node;
    }

    std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
    std::atomic<Node*> head_{nullptr};
    std::atomic<Node*> tail_{nullptr};
    std::atomic<int> readers_{0};
    Node* free_ = nullptr;
};

} // namespace tally
