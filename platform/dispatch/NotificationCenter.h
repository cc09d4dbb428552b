#pragma once
// In-process broadcast of named notifications to whoever registered for them.
//
// An observer registers for one name (or every name, with an empty name) and optionally for
// one sender (compared by address; null means any sender), either as a block or as a
// target's member function. A target is held weakly: once it is gone its registrations are
// skipped and dropped. Every registration is delivered, duplicates included, in the order
// they were made.
//
// post() delivers synchronously on the posting thread; postOnMainQueue() delivers later on
// the main run loop. A registration removed while a delivery is under way gets nothing more
// from it (removed from another thread, a call that already started may still be running).
// All calls are thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/values/Value.h"

namespace pf {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, for identity only
    Value userInfo;                // a dictionary, or nil
};

class NotificationCenter final {
public:
    using Block = std::function<void(const Notification&)>;
    // Returned by every registration; pass it to removeObserver. Never 0.
    struct ObserverToken {
        std::uint64_t id = 0;
        bool operator==(const ObserverToken&) const = default;
    };

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    ObserverToken addObserver(std::string name, const void* object, Block block);
    template <class T>
    ObserverToken addObserver(const std::weak_ptr<T>& target, void (T::*method)(const Notification&),
                              std::string name, const void* object = nullptr) {
        auto alive = target.lock();
        if (!alive) return {};
        return add(std::move(name), object, alive.get(), std::weak_ptr<void>(alive),
                   [method](void* t, const Notification& n) { (static_cast<T*>(t)->*method)(n); });
    }

    void removeObserver(ObserverToken token);
    // Every registration made with `target`.
    void removeObserver(const void* target);

    void post(const Notification& notification) const;
    void post(std::string name, const void* object = nullptr, Value userInfo = {}) const;
    // Delivers on the main run loop's thread on a later pass. Posting after the center is
    // destroyed delivers nothing.
    void postOnMainQueue(Notification notification) const;

private:
    struct Registration;
    struct State;
    ObserverToken add(std::string name, const void* object, const void* target, std::weak_ptr<void> weak,
                      std::function<void(void*, const Notification&)> call);

    // Shared with pending main-queue posts, which must not outlive it unknowingly.
    std::shared_ptr<State> state_;
};

} // namespace pf
