/*
 * Callers pass readings one at a time to addAcceleration and then take the result from x(), y()
 * and z(). No timestamps are passed, so readings are assumed to arrive at the sample rate given to
 * the constructor. Each stream needs its own filter object, because the output is also the memory
 * for the next step.
 */
#pragma once
// First-order filters of three-axis acceleration. The low-pass one smooths the pen's tilt
// readings; adaptive, it follows quick changes faster. The base filter passes nothing.

#include <string>

namespace quill {

class AccelerometerFilter {
public:
    virtual ~AccelerometerFilter() = default;
    virtual void addAcceleration(float x, float y, float z) { (void)x, (void)y, (void)z; }
    virtual std::string name() const { return "You should not see this"; }

    bool adaptive() const { return adaptive_; }
    void setAdaptive(bool adaptive) { adaptive_ = adaptive; }
    double x() const { return x_; }
    double y() const { return y_; }
    double z() const { return z_; }

protected:
    bool adaptive_ = false;
    // The latest output, fed back into the next one. It starts at zero, so a low-pass result
    // climbs towards a steady reading instead of starting there.
    double x_ = 0, y_ = 0, z_ = 0;
};

class LowpassFilter final : public AccelerometerFilter {
public:
    LowpassFilter(double sampleRate, double cutoffFrequency);
    void addAcceleration(float x, float y, float z) override;
    std::string name() const override { return adaptive_ ? "Adaptive Lowpass Filter" : "Lowpass Filter"; }
    double filterConstant() const { return filterConstant_; }

private:
    double filterConstant_;
};

class HighpassFilter final : public AccelerometerFilter {
public:
    HighpassFilter(double sampleRate, double cutoffFrequency);
    void addAcceleration(float x, float y, float z) override;
    std::string name() const override { return adaptive_ ? "Adaptive Highpass Filter" : "Highpass Filter"; }
    double filterConstant() const { return filterConstant_; }

private:
    double filterConstant_;
    // The previous raw reading, not the filtered one.
    double lastX_ = 0, lastY_ = 0, lastZ_ = 0;
};

}  // namespace quill
