#pragma once
// The "more coming" flag of browse-like results. Avahi says when its first answers are all
// in (cache exhausted, or all for now) but not, per result, whether another follows; so the
// results of that first batch are held and handed on together when it ends, each with
// moreComing set except the last. Later results go on at once with moreComing false.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace pf {

class DnsSdBatch final {
public:
    using Result = std::function<void(bool moreComing)>;
    using Sink = std::function<void(std::function<void()>)>;

    explicit DnsSdBatch(Sink sink) : sink_(std::move(sink)) {}

    void add(Result result) {
        if (ended_) {
            sink_([result = std::move(result)] { result(false); });
        } else {
            held_.push_back(std::move(result));
        }
    }

    void end() {
        if (ended_) return;
        ended_ = true;
        for (std::size_t i = 0; i < held_.size(); ++i) {
            sink_([result = std::move(held_[i]), more = i + 1 < held_.size()] { result(more); });
        }
        held_.clear();
    }

private:
    const Sink sink_;
    std::vector<Result> held_;
    bool ended_ = false;
};

} // namespace pf
