/*
 * Decodes high-byte-first fields from a pen's packet and hands them to the caller's block.
 * Pressure goes through the current calibrator and is compared with the previous result, so that
 * parse changes state while the button and acceleration parses only read. The parses check lengths
 * themselves and drop a short packet without counting it.
 */
#include "quill/QuillSensorDataParser.h"

namespace quill {
namespace {

// The cast turns the top bit into a sign: bytes 0xFF 0x01 give -255.
std::int16_t signedWordAt(const pf::Data& packet, std::size_t offset) {
    return static_cast<std::int16_t>((packet[offset] << 8) | packet[offset + 1]);
}

}  // namespace

QuillSensorDataParser::QuillSensorDataParser(bool buttonStatusIsBackwards, bool accelerometerAxesBackwards,
                                             bool hasAccelerometer)
    : axesBackwards_(accelerometerAxesBackwards),
      buttonStatusBackwards_(buttonStatusIsBackwards),
      hasAccelerometer_(hasAccelerometer) {}

bool QuillSensorDataParser::acceptsPacket(const pf::Data& packet) {
    const std::size_t needed = hasAccelerometer_ ? kPacketLengthWithAcceleration : kPacketLength;
    if (packet.size() >= needed) return true;
    ++shortPackets_;
    return false;
}

void QuillSensorDataParser::parsePressureValuesFromSensorData(const pf::Data& packet, const PressureBlock& block) {
    if (!block || packet.size() < kPacketLength) return;
    const std::uint32_t word = (static_cast<std::uint32_t>(packet[0]) << 24) | (packet[1] << 16) | (packet[2] << 8) | packet[3];
    // Pressure is the top 11 bits, 0 to 2047: leading bytes 0x80 0x20 give 1025. The second byte's
    // low five bits, which include the button bits, fall away.
    const auto raw = static_cast<std::int32_t>(word >> 21);
    // One snapshot serves both calls, so value and threshold belong together even if another
    // calibrator is set meanwhile.
    const auto calibrator = pressureCalibrator();
    const std::int32_t calibrated = calibrator ? calibrator->calibratedPressureForRawPressure(raw) : 0;
    const std::uint32_t threshold = calibrator ? calibrator->pressureThreshold() : 0;
    // Compared with 0 on the first packet, so an initial calibrated 0 reports no change.
    const bool changed = calibrated != previousPressure_.exchange(calibrated);
    block(static_cast<std::uint32_t>(calibrated), changed, static_cast<std::uint32_t>(calibrated) > threshold);
}

void QuillSensorDataParser::parseButtonValuesFromSensorData(const pf::Data& packet, const ButtonBlock& block) const {
    if (!block || packet.size() < 2) return;
    const bool bit0 = packet[1] & 0x01;
    const bool bit1 = packet[1] & 0x02;
    if (buttonStatusBackwards_) {
        block(bit1, bit0);
    } else {
        block(bit0, bit1);
    }
}

void QuillSensorDataParser::parseAccelerationValuesFromSensorData(const pf::Data& packet,
                                                                  const AccelerationBlock& block) const {
    if (!block || packet.size() < kPacketLengthWithAcceleration) return;
    float x = signedWordAt(packet, 2);
    float y = signedWordAt(packet, 4);
    const float z = signedWordAt(packet, 6);
    if (axesBackwards_) {
        // A quarter turn: (10, 20) becomes (-20, 10); oldX saves the value the next line
        // overwrites.
        const float oldX = x;
        x = -y;
        y = oldX;
    }
    block(x / 255.0f, y / 255.0f, z / 255.0f);
}

std::shared_ptr<const QuillPressureCalibrator> QuillSensorDataParser::pressureCalibrator() const {
    std::lock_guard lock(calibratorMutex_);
    return pressureCalibrator_;
}

void QuillSensorDataParser::setPressureCalibrator(std::shared_ptr<const QuillPressureCalibrator> calibrator) {
    std::lock_guard lock(calibratorMutex_);
    pressureCalibrator_ = std::move(calibrator);
}

}  // namespace quill
