#pragma once
// Turns a pen's raw 11-bit tip pressure into the pressure the SDK reports, from the 16-bit
// calibration word read once from the pen. Immutable after construction: safe to share
// between the pen's queues.

#include <cstdint>
#include <memory>

namespace quill {

inline constexpr std::int32_t kQuillStylusMaxPressure = 2047;

class QuillPressureCalibrator {
public:
    virtual ~QuillPressureCalibrator() = default;
    virtual std::int32_t calibratedPressureForRawPressure(std::int32_t raw) const = 0;
    virtual std::uint32_t pressureThreshold() const = 0;
};

// Two calibration points, a two-slope curve: most models.
class QuillDualCalibrationPointPressureCalibrator final : public QuillPressureCalibrator {
public:
    explicit QuillDualCalibrationPointPressureCalibrator(std::uint16_t calibrationData);

    std::int32_t calibratedPressureForRawPressure(std::int32_t raw) const override;
    std::uint32_t pressureThreshold() const override { return pressureThreshold_; }
    float lowForce() const { return lowForce_; }
    float midForce() const { return midForce_; }
    float preMidForceSlope() const { return preMidForceSlope_; }
    float postMidForceSlope() const { return postMidForceSlope_; }

private:
    float lowForce_;
    float midForce_;
    std::uint32_t pressureThreshold_;
    float preMidForceSlope_;
    float postMidForceSlope_;
};

// An on/off pen: at or above the threshold the tip reports one fixed pressure. The output
// is the pen's own nominal value, not the host's pressure for pens that are not connected.
class QuillSingleCalibrationPointPressureCalibrator final : public QuillPressureCalibrator {
public:
    static constexpr std::int32_t kNominalPressure = 1024;

    explicit QuillSingleCalibrationPointPressureCalibrator(std::uint16_t calibrationData);

    std::int32_t calibratedPressureForRawPressure(std::int32_t raw) const override;
    std::uint32_t pressureThreshold() const override { return pressureThreshold_; }

private:
    std::uint32_t pressureThreshold_;
};

}  // namespace quill
