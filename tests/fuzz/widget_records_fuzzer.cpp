// libFuzzer entry for the widget's handling of inbound records: the input is a run of records
// separated by 0x04, handed to one long-lived WidgetCommandClient (never connected) and its
// panel's display, so that a record can build on what an earlier one left (a media mode, an
// application list waiting for its icons). After each input a manual clock moves past every
// delayed call and the main run loop runs what is due. Runs in a private home under $TMPDIR.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/fuzz/PrivateHome.h"
#include "widget/WidgetCommandClient.h"

namespace {

using namespace trevlin::widget;

// Every call a panel gets, answered as a narrow panel that shows nothing would.
class Panel final : public WidgetDisplay {
public:
    void didConnect(bool, const std::optional<std::string>&, const std::optional<std::string>&) override {}
    void showErrorScreen(const std::string&) override {}
    void setupHeight() override {}
    std::string computerNameSpacerText() const override { return ""; }
    void setComputerNameLabelText(const std::string&) override {}
    void updateComputerLabel() override {}
    void updateTrackInfo() override {}
    void updatePlayerState() override {}
    void updatePlayerTrackPosition() override {}
    void updateMediaIconImage() override {}
    void setMediaIconImage(const pf::ImagePtr&) override {}
    void showMediaAppList() override {}
    void preShowAlbumInfo() override {}
};

struct Harness {
    Harness() {
        fuzz::usePrivateHome("widget-records-fuzzer");
        WidgetCommandClient::Environment environment;
        environment.wifiStatus = [] { return 2; };
        environment.deviceName = "Fuzz";
        client = WidgetCommandClient::create(std::move(environment), panel);
    }

    void run(std::string_view input) {
        for (std::size_t start = 0; start <= input.size();) {
            std::size_t end = input.find(trevlin::RecordFormat::kRecordEnd, start);
            if (end == std::string_view::npos) end = input.size();
            client->processCommand(std::string(input.substr(start, end - start)));
            start = end + 1;
        }
        clock.advance(5);
        while (pf::RunLoop::main().runOnce()) {
        }
    }

    pf::ManualClock clock;
    Panel panel;
    std::shared_ptr<WidgetCommandClient> client;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept for the whole run: one client sees every input, as in the widget.
    static Harness* const harness = new Harness();
    harness->run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
