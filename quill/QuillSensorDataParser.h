#pragma once
// Turns one aggregate input packet of a pen into pressure, tip contact, buttons and
// acceleration. A packet is 4 bytes (8 on pens with an accelerometer); a shorter one is
// refused by acceptsPacket() and counted, and no parse reads past a packet's end.
// Used on the pen's parsing queue; the calibrator and the flags may be set from others.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/values/Data.h"
#include "quill/QuillPressureCalibrator.h"

namespace quill {

class QuillSensorDataParser final {
public:
    static constexpr std::size_t kPacketLength = 4;
    static constexpr std::size_t kPacketLengthWithAcceleration = 8;

    using PressureBlock = std::function<void(std::uint32_t pressure, bool changed, bool aboveThreshold)>;
    using ButtonBlock = std::function<void(bool button1, bool button2)>;
    using AccelerationBlock = std::function<void(float x, float y, float z)>;

    QuillSensorDataParser(bool buttonStatusIsBackwards, bool accelerometerAxesBackwards, bool hasAccelerometer);

    // False (and one more short packet counted) when the packet is too short for this pen.
    bool acceptsPacket(const pf::Data& packet);
    std::size_t shortPacketCount() const { return shortPackets_; }

    // Each calls its block once, synchronously; nothing happens without a block or when the
    // packet is too short for the field.
    void parsePressureValuesFromSensorData(const pf::Data& packet, const PressureBlock& block);
    void parseButtonValuesFromSensorData(const pf::Data& packet, const ButtonBlock& block) const;
    void parseAccelerationValuesFromSensorData(const pf::Data& packet, const AccelerationBlock& block) const;

    bool axesBackwards() const { return axesBackwards_; }
    void setAxesBackwards(bool on) { axesBackwards_ = on; }
    bool buttonStatusBackwards() const { return buttonStatusBackwards_; }
    void setButtonStatusBackwards(bool on) { buttonStatusBackwards_ = on; }
    std::shared_ptr<const QuillPressureCalibrator> pressureCalibrator() const;
    void setPressureCalibrator(std::shared_ptr<const QuillPressureCalibrator> calibrator);
    std::int32_t previousPressure() const { return previousPressure_; }

private:
    std::atomic<bool> axesBackwards_;
    std::atomic<bool> buttonStatusBackwards_;
    const bool hasAccelerometer_;
    std::atomic<std::int32_t> previousPressure_{0};
    std::atomic<std::size_t> shortPackets_{0};
    mutable std::mutex calibratorMutex_;
    std::shared_ptr<const QuillPressureCalibrator> pressureCalibrator_;
};

}  // namespace quill
