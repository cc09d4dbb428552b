#pragma once
// Quill pens from the pen simulator, for the tests that run the link or the facade on an air
// of their own, and the tip press that chooses a candidate pen.

#include <initializer_list>
#include <memory>
#include <string>

#include "quill/QuillBT4Connection.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"

namespace quill::test {

// Bytes as one control-language word.
inline std::string bytes(std::initializer_list<std::uint8_t> values) { return std::string(values.begin(), values.end()); }

// A pen advertising `name` (its model comes from the name); out of range it drops its central
// after 0.3 s, as the test's radio does.
inline std::unique_ptr<pf::test::PenSim> simulatedQuillPen(const std::string& airPath, const std::string& name) {
    pf::test::PenSim::Options options;
    options.airPath = airPath;
    options.kind = "quill";
    options.name = name;
    options.supervisionTimeout = 0.3;
    return std::make_unique<pf::test::PenSim>(options);
}

// Once the link's candidate is the pen named `name` and ready to read pressure, presses its tip
// hard: the press that makes it the main pen. False when no such candidate came. The link is
// held: a manager may replace its own while this waits.
inline bool pressCandidateTip(std::shared_ptr<const QuillBT4Connection> link, pf::test::PenSim& sim,
                              const std::string& name) {
    if (!link) return false;
    if (!pf::test::pumpUntil([&] {
            const auto c = link->connectingStylus();
            return c && c->getName() == name && c->hasPressureCalibrator();
        })) {
        return false;
    }
    sim.command("notify", {"2A5A", bytes({0xff, 0xe0, 0, 0, 0, 0, 0, 0})});
    return true;
}

}  // namespace quill::test
