#pragma once
// For the list benchmarks: a list record from its arrival to what the user sees, against the
// record split into its fields alone (items between 0x1D, fields between 0x1F, as views
// into the record), and against itself at a tenth of the entries, all in turns within each
// iteration. "vs_reference" is the path over the split at N entries; "exponent" is how the
// path grows from N/10 to N (1 for a cost linear in N), from the same run.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// The bare split: what any reading of the record costs at least.
inline std::size_t splitFields(std::string_view list, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t items = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != '\x1d' && list[i] != '\x1e' && list[i] != '\x1f') continue;
        fields.push_back(list.substr(start, i - start));
        if (i == list.size() || list[i] == '\x1d') ++items;
        start = i + 1;
    }
    return items;
}

class ListTiming final {
public:
    using Clock = std::chrono::steady_clock;

    // `path(record)` takes one record through to the screen; `full` holds N entries, `tenth`
    // N/10 (empty when N/10 < 1: no exponent then), taken by `tenthPath`, a screen of its own
    // (replacing a list of N/10 entries, as `path` replaces one of N).
    template <class Path, class TenthPath>
    void iterate(benchmark::State& state, const std::string& full, const std::string& tenth, Path&& path,
                 TenthPath&& tenthPath) {
        const auto timeOf = [](auto&& run) {
            const auto start = Clock::now();
            run();
            return Clock::now() - start;
        };
        const auto reference = [&] { benchmark::DoNotOptimize(splitFields(full, fields_)); };
        const auto atFull = [&] { path(full); };
        const auto atTenth = [&] { tenthPath(tenth); };
        Clock::duration pathTime{};
        if (referenceFirst_) reference_ += timeOf(reference);
        pathTime = timeOf(atFull);
        path_ += pathTime;
        if (!referenceFirst_) reference_ += timeOf(reference);
        if (!tenth.empty()) tenth_ += timeOf(atTenth);
        referenceFirst_ = !referenceFirst_;
        state.SetIterationTime(std::chrono::duration<double>(pathTime).count());
    }

    void report(benchmark::State& state) const {
        const double iterations = double(state.iterations());
        if (iterations == 0 || reference_ == Clock::duration::zero()) return;
        state.counters["vs_reference"] = seconds(path_) / seconds(reference_);
        state.counters["reference_us"] = seconds(reference_) * 1e6 / iterations;
        if (tenth_ != Clock::duration::zero()) {
            state.counters["exponent"] = std::log10(seconds(path_) / seconds(tenth_));
        }
    }

private:
    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    std::vector<std::string_view> fields_;
    Clock::duration path_{};
    Clock::duration reference_{};
    Clock::duration tenth_{};
    bool referenceFirst_ = true;
};

} // namespace bench
