// A folder's file list from its "FILELIST" record to the rows on screen: the protocol
// handler reads the record and hands the list to the real file browser, whose top listing
// (the folder "") files it into its letter sections and shows its first rows, drawn. N = 100
// to 100,000 files, against the record split into its fields (bench/ListTiming.h).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "tests/support/TempHome.h"

#include "bench/ListTiming.h"

namespace {

std::string fileListOf(int count) {
    std::string list = "FILELIST\x1e\x1e";
    for (int i = 0; i < count; ++i) {
        if (i) list += '\x1d';
        // Names over every letter, so the listing splits into its sections.
        const std::string name = std::string(1, char('a' + i % 26)) + "file " + std::to_string(i) + ".txt";
        list += name + "\x1f" "C:\\Users\\ann\\" + name + "\x1f" "icon" + std::to_string(i % 50) + ".png\x1f" +
                std::to_string(1600000000 + i) + "\x1f" "FILE";
    }
    return list;
}

// A handler and the real file browser it feeds, in a window of its own.
struct BrowserScreen {
    BrowserScreen() {
        window->makeKeyAndVisible();
        window->setRootViewController(browser);
        handler->setFileBrowserDelegate(browser);
        pf::Application::shared().updateDisplay();
    }
    ~BrowserScreen() { window->setHidden(true); }  // a visible window is kept by the application
    void show(const std::string& record) {
        handler->processCommand(record);
        pf::Application::shared().updateDisplay();
    }
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<trevlin::CorvaneProtocolHandler> handler = std::make_shared<trevlin::CorvaneProtocolHandler>();
    std::shared_ptr<trevlin::FileBrowserViewController> browser = trevlin::FileBrowserViewController::create({}, handler);
};

void BM_FileListToRowsShown(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string full = fileListOf(count);
    const std::string tenth = fileListOf(count / 10);
    pf::test::TempHome home;
    pf::Application::setShared(std::make_shared<pf::Application>());
    {
        BrowserScreen screen;
        BrowserScreen tenthScreen;
        bench::ListTiming timing;
        for (auto _ : state) {
            timing.iterate(
                state, full, tenth, [&](const std::string& record) { screen.show(record); },
                [&](const std::string& record) { tenthScreen.show(record); });
        }
        const auto table = screen.browser->topListing()->tableView();
        int rows = 0;
        for (int s = 0; s < table->numberOfSections(); ++s) rows += table->numberOfRowsInSection(s);
        if (rows != count || table->visibleCells().empty()) {
            state.SkipWithError("the listing does not show the whole list");
        } else {
            timing.report(state);
        }
    }
    pf::Application::setShared(nullptr);
}
BENCHMARK(BM_FileListToRowsShown)->RangeMultiplier(10)->Range(100, 100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
