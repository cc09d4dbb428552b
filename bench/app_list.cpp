// Cost of the dock's data arriving: an "APPLIST" of 200 applications and 200 "APPICON"
// records (one 64 x 64 PNG each, in Base64) through the protocol handler until every icon
// has reached the dock on the main thread; beside it the parts: the list alone, the Base64
// decode alone, and Base64 plus the PNG decode without the queues. And lists of 10 to
// 10,000 applications from the record to the real dock laid out (no icons yet), against
// the record split into its fields (bench/ListTiming.h).
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "Classes/modules/AppLauncherViewController.h"
#include "platform/image/Image.h"
#include "platform/dispatch/RunLoop.h"

#include "bench/ListTiming.h"

namespace {

constexpr int kApps = 200;
constexpr int kIconSide = 64;

class CountingDock final : public trevlin::AppLauncherDelegate {
public:
    void startLoading() override {}
    void gotAppList(const std::vector<trevlin::AppListEntry>& list) override { entries += list.size(); }
    void gotAppIcon(const pf::ImagePtr& image, const std::string&, const std::string&, int) override {
        icons += image ? 1 : 0;
    }
    std::size_t entries = 0;
    std::size_t icons = 0;
};

std::string appKey(int i) { return "/Applications/App " + std::to_string(i) + ".app"; }

// A picture with some detail, so the PNG is not a trivial run.
std::string iconBase64(int seed) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 4 + seed), static_cast<std::uint8_t>(y * 4),
                                     static_cast<std::uint8_t>((x ^ y) * 3 + seed), 255});
        }
    }
    return trevlin::Utils::base64StringFromData(pf::Image::create(kIconSide, kIconSide, 1, std::move(rgba))->pngData(), 0);
}

struct Payload {
    std::string appList;
    std::vector<std::string> iconRecords;  // "APPICON" records
    std::vector<std::string> iconData;     // the Base64 texts alone
};

const Payload& payload() {
    static const Payload p = [] {
        Payload out;
        for (int i = 0; i < kApps; ++i) {
            if (i) out.appList += '\x1d';
            out.appList += "App " + std::to_string(i) + "\x1f" "1\x1f" + appKey(i) + "\x1f" + std::to_string(1000 + i) +
                           "\x1fx\x1f" "1.0\x1f" "1";
            out.iconData.push_back(iconBase64(i));
            out.iconRecords.push_back("App " + std::to_string(i) + "\x1f" + appKey(i) + "\x1f" + out.iconData.back());
        }
        return out;
    }();
    return p;
}

void perApp(benchmark::State& state) {
    state.counters["per_app"] =
        benchmark::Counter(kApps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AppListAndIconsEndToEnd(benchmark::State& state) {
    const auto& p = payload();
    trevlin::CorvaneProtocolHandler handler;
    auto dock = std::make_shared<CountingDock>();
    handler.setAppLauncherDelegate(dock);
    for (auto _ : state) {
        dock->icons = 0;
        handler.processAppRecord({"APPLIST", p.appList});
        for (const auto& icon : p.iconRecords) handler.processAppRecord({"APPICON", icon});
        while (dock->icons < kApps) pf::RunLoop::main().runOnce(std::chrono::milliseconds(100));
    }
    perApp(state);
}
BENCHMARK(BM_AppListAndIconsEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppListAlone(benchmark::State& state) {
    const auto& p = payload();
    trevlin::CorvaneProtocolHandler handler;
    auto dock = std::make_shared<CountingDock>();
    handler.setAppLauncherDelegate(dock);
    for (auto _ : state) handler.processAppRecord({"APPLIST", p.appList});
    benchmark::DoNotOptimize(dock->entries);
    perApp(state);
}
BENCHMARK(BM_AppListAlone)->Unit(benchmark::kMillisecond);

void BM_Base64DecodeAlone(benchmark::State& state) {
    const auto& p = payload();
    for (auto _ : state) {
        for (const auto& text : p.iconData) benchmark::DoNotOptimize(trevlin::Utils::base64DataFromString(text));
    }
    perApp(state);
}
BENCHMARK(BM_Base64DecodeAlone)->Unit(benchmark::kMillisecond);

void BM_Base64AndPngDecode(benchmark::State& state) {
    const auto& p = payload();
    for (auto _ : state) {
        for (const auto& text : p.iconData) {
            benchmark::DoNotOptimize(pf::Image::fromData(trevlin::Utils::base64DataFromString(text)));
        }
    }
    perApp(state);
}
BENCHMARK(BM_Base64AndPngDecode)->Unit(benchmark::kMillisecond);

std::string appListOf(int count) {
    std::string list = "APPLIST\x1e";
    for (int i = 0; i < count; ++i) {
        if (i) list += '\x1d';
        list += "App " + std::to_string(i) + "\x1f" "1\x1f" + appKey(i) + "\x1f" + std::to_string(1000 + i) +
                "\x1fx\x1f" "1.0\x1f" "1";
    }
    return list;
}

// A handler and the real dock it feeds, past the redraw gate as after the first full list:
// every list is laid out at once.
struct DockScreen {
    explicit DockScreen(int count) {
        handler.setOSTypeID(0);
        handler.setAppLauncherDelegate(dock);
        for (int i = 0; i <= count + 1; ++i) dock->appLauncherView()->attemptRedraw();
    }
    trevlin::CorvaneProtocolHandler handler;
    std::shared_ptr<trevlin::AppLauncherViewController> dock =
        trevlin::AppLauncherViewController::create({}, [](auto fn) { fn(); });
};

void BM_AppListToLaidOutDock(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string full = appListOf(count);
    const std::string tenth = count >= 10 ? appListOf(count / 10) : std::string();
    DockScreen screen(count);
    DockScreen tenthScreen(count / 10);
    bench::ListTiming timing;
    for (auto _ : state) {
        timing.iterate(
            state, full, tenth, [&](const std::string& record) { screen.handler.processCommand(record); },
            [&](const std::string& record) { tenthScreen.handler.processCommand(record); });
    }
    const auto& view = *screen.dock->appLauncherView();
    if (view.appCount() != std::size_t(count) + 1 || view.entryFrame(std::size_t(count)).width() <= 0) {
        state.SkipWithError("the dock did not lay out every application");
        return;
    }
    timing.report(state);
}
BENCHMARK(BM_AppListToLaidOutDock)->RangeMultiplier(10)->Range(10, 10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
