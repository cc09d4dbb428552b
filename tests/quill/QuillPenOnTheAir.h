#pragma once
// A simulated Quill pen on a private air, found and chosen through the facade as a user
// connects one: discovery runs and the pen's tip is pressed. Its tip is then stepped from the
// simulator's control socket. Real time: the simulator is another process.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/bluetooth/AirBluetooth.h"
#include "quill/QuillStylusManager.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill::test {

class QuillPenOnTheAir {
public:
    QuillPenOnTheAir() { device->setSupervisionTimeout(0.3); }

    // Enables the facade, brings the pen named `name` on the air and connects it, its tip up.
    void connect(QuillStylusManager& manager, const std::string& name) {
        using pf::test::pumpUntil;
        manager.enable();
        ASSERT_TRUE(pumpUntil([&] { return manager.link() != nullptr; }));
        pf::test::PenSim::Options options;
        options.airPath = air.path();
        options.kind = "quill";
        options.name = name;
        options.supervisionTimeout = 0.3;
        sim = std::make_unique<pf::test::PenSim>(options);
        manager.startDiscoveryAndImmediatelyConnect(true, nullptr, [](bool, const std::optional<pf::Error>&) {});
        ASSERT_TRUE(pumpUntil([&] {
            const auto c = manager.link()->connectingStylus();
            return c && c->hasPressureCalibrator();
        }));
        tip(true);  // the press that chooses the pen
        ASSERT_TRUE(pumpUntil([&] { return manager.isStylusConnected(); }));
        tip(false);
        ASSERT_TRUE(pumpUntil([&] { return manager.getPressure() == 0; }));
    }
    void disconnect(QuillStylusManager& manager) {
        if (!manager.link() || !manager.link()->mainStylus()) return;
        manager.link()->disconnectStylus(manager.link()->mainStylus());
        pf::test::pumpUntil([&] { return manager.connectionStatus() == QuillConnectionStatusDisconnected; });
    }
    // The pen's pressure packet: high enough for the tip to be down, or nothing.
    void tip(bool down) {
        const std::string pressure = down ? std::string("\xff\xe0", 2) + std::string(6, '\0') : std::string(8, '\0');
        sim->command("notify", {"2A5A", pressure});
    }

    pf::test::TempHome home;
    pf::test::AirProcess air;
    std::shared_ptr<pf::AirBluetooth> device =
        pf::AirBluetooth::create(air.path(), home.path() + "/peripheral-names.plist");
    std::unique_ptr<pf::test::PenSim> sim;
};

}  // namespace quill::test
