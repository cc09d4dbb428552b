// The trackpad played by a process the machine starves: after every wait the main thread
// stalls for seconds before the next event goes out. Taps must still click.
#include <thread>

#include "tests/shell/TrackpadFixture.h"

namespace trevlin::test {
namespace {

constexpr pf::Point kMid{100, 100};

TEST_F(TrackpadFixture, TapsStayTapsWhenTheAppIsStarved) {
    // The clock moves on in another thread, so nothing on the main loop runs during the stall.
    pf::InputDriver slow([this](pf::TimeInterval seconds) {
        clock.advance(seconds);
        std::thread([this] { clock.advance(2.0); }).join();
    });
    const struct {
        const char* name;
        Script script;
        Records expected;
    } cases[] = {
        {"tap", [](pf::InputDriver& d) { d.tap(kMid); }, {"CLICK|L|D|", "CLICK|L|U|"}},
        {"double tap", [](pf::InputDriver& d) { d.tap(kMid, 2); }, {"CLICK|L|D|", "CLICK|L|U|", "CLICK|L|D|", "CLICK|L|U|"}},
        {"a slow finger is still no tap", [](pf::InputDriver& d) { d.longPress(kMid, 0.25); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makePad();
        c.script(slow);
        driver.wait(1);  // the release after a tap click
        EXPECT_EQ(records(), c.expected);
    }
}

} // namespace
} // namespace trevlin::test
