/*
 * Feeds one hand-made accelerometer packet to a stylus three times and checks the smoothed values
 * its delegate hears. No link or radio takes part: the test plays both, setting the state and
 * calling the peripheral callbacks itself on the Bluetooth queue, then waits for the recorder to
 * fill.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "quill/QuillStylus.h"
#include "tests/quill/QuillConnectedPeripheral.h"
#include "tests/support/RunUntil.h"

namespace quill {
namespace {

class AccelerationRecorder final : public QuillStylusDelegate {
public:
    void quillStylusAccelerometerUpdate(QuillStylus&, float x, float y, float z) override {
        std::lock_guard lock(mutex);
        updates.push_back({x, y, z});
    }
    // Returns a copy made under the lock, so the caller can index it while further updates arrive.
    std::vector<std::array<float, 3>> received() const {
        std::lock_guard lock(mutex);
        return updates;
    }

    mutable std::mutex mutex;
    std::vector<std::array<float, 3>> updates;
};

// Raw axes of 1 g, -1 g and 0 pass the pen's low-pass filter (100 Hz, 25 Hz cut-off: a
// constant of 0.2) before the link hears of them, packet after packet.
TEST(QuillPenInput, AccelerationReachesTheLinkThroughTheLowPassFilter) {
    const auto bt = pf::DispatchQueue::create("test.quill.input.bluetooth");
    const auto peripheral = std::make_shared<quill::test::ConnectedPeripheral>("JP Input", "00000000-0000-0000-0000-0000000011AA");
    const auto stylus = QuillStylus::stylusForPeripheral(peripheral, bt);
    ASSERT_TRUE(stylus);
    ASSERT_TRUE(stylus->modelInfo().hasAnAccelerometer);
    const auto recorder = std::make_shared<AccelerationRecorder>();
    stylus->setStylusDelegate(recorder);
    stylus->setState(QuillStylus::Connected);
    bt->sync([&] { stylus->peripheralDidDiscoverCharacteristics(*peripheral, peripheral->service, std::nullopt); });

    const pf::Data packet = {0, 0, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00};
    // Each output moves 0.2 of the way from the last one to the input: 0.2, then 0.2 + 0.2 * 0.8 =
    // 0.36, then 0.36 + 0.2 * 0.64 = 0.488.
    const std::vector<std::array<float, 3>> expected = {{0.2f, -0.2f, 0}, {0.36f, -0.36f, 0}, {0.488f, -0.488f, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        bt->sync([&] {
            peripheral->input->setValue(packet);
            stylus->peripheralDidUpdateValue(*peripheral, peripheral->input, std::nullopt);
        });
    }
    // Must stay an ASSERT: the loop below indexes received by the expected count, so a shorter
    // list would be read past its end.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return recorder->received().size() == expected.size(); }));
    const auto received = recorder->received();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_NEAR(received[i][axis], expected[i][axis], 1e-5) << i << "/" << axis;
    }
}

}  // namespace
}  // namespace quill
