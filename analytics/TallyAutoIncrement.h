#pragma once
// Process-wide numbering of errors and events: each counter key gives 1, 2, 3 ... until
// resetAll(), which the session runner calls at every session set-up. Thread-safe.

#include <map>
#include <mutex>

namespace tally {

class TallyAutoIncrement final {
public:
    static constexpr int kErrorCounter = 1;
    static constexpr int kEventCounter = 2;

    static TallyAutoIncrement& sharedInstance();

    int nextCountFor(int key);
    void resetAll();

private:
    std::mutex mutex_;
    std::map<int, int> counts_;
};

} // namespace tally
