#pragma once
// The hub with the app's real input surfaces (toolbar, typing, number pad, function keys,
// motion pointer) connected to the simulator, the module holder and tablet still recording
// fakes. UDP stays off so every record travels the stream in order: records() sends a marker
// key and returns what arrived before it, so a test sees exactly what its actions sent.

#include <string>
#include <vector>

#include "Classes/connection/ClientSettings.h"
#include "Classes/shell/StandardSurfaces.h"
#include "platform/ui/InputDriver.h"
#include "tests/shell/HubFixture.h"

namespace trevlin::test {

class SurfacesTest : public HubTest {
protected:
    using Record = pf::test::DesktopSim::Record;

    MainViewController& launchConnected() {
        set(ClientSettings::kUseUDP, false);
        sim_ = std::make_unique<pf::test::DesktopSim>(simOptions);
        connectTo(*sim_);
        auto env = environment();
        auto real = standardSurfaces();
        env.surfaces.keyboardToolbar = real.keyboardToolbar;
        env.surfaces.typing = real.typing;
        env.surfaces.numberPad = real.numberPad;
        env.surfaces.functionKeys = real.functionKeys;
        env.surfaces.motionPointer = real.motionPointer;
        if (adjustSurfaces) adjustSurfaces(env.surfaces, real);
        delegate = std::make_shared<MainAppDelegate>(std::move(env), recordingServices(services));
        app->setDelegate(delegate);
        app->launch();
        EXPECT_TRUE(connected());
        return hub();
    }

    // The input records (keys, words, hot keys, pointer) that arrived since the last call.
    std::vector<Record> records() {
        return recordsOf({"KEY", "KEYSTRING", "HOTKEY", "MOVE", "CLICK", "SCROLL", "ZOOM"});
    }
    // The records with one of `words` that arrived since the last call.
    std::vector<Record> recordsOf(const std::vector<std::string>& words) {
        const std::string mark = "MARK" + std::to_string(++marks_);
        hub().protocolHandler()->sendKeyChar(mark);
        EXPECT_TRUE(pumpUntil([&] { return sim().hasReceived({"KEY", "-1", mark, ""}); })) << mark;
        std::vector<Record> out;
        const auto items = sim().received();
        for (std::size_t i = seen_; i < items.size(); ++i) {
            const auto& fields = items[i].fields;
            seen_ = i + 1;
            if (fields.size() > 2 && fields[0] == "KEY" && fields[2] == mark) break;
            if (!fields.empty() && std::find(words.begin(), words.end(), fields[0]) != words.end()) {
                out.push_back(fields);
            }
        }
        return out;
    }

    pf::test::DesktopSim& sim() { return *sim_; }
    // Ends this app and its simulator, so that the test can launch another.
    void tearDownHub() {
        delegate.reset();
        app = std::make_shared<pf::Application>();
        pf::Application::setShared(app);
        sim_.reset();
        seen_ = 0;
    }
    // Passes `seconds` on the manual clock, firing what falls due.
    void advance(pf::TimeInterval seconds) { driver.wait(seconds); }

    pf::test::DesktopSim::Options simOptions;
    // Swaps in more real surfaces (from the second argument) before launch.
    std::function<void(HubSurfaceFactories& env, const HubSurfaceFactories& real)> adjustSurfaces;
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};

private:
    std::unique_ptr<pf::test::DesktopSim> sim_;
    int marks_ = 0;
    std::size_t seen_ = 0;
};

} // namespace trevlin::test
