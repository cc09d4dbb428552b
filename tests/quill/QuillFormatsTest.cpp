/*
 * Checks the byte formats and arithmetic used for the pen by running tables of inputs against
 * expected outputs. Raw packets go through QuillSensorDataParser, which hands pressure, buttons
 * and acceleration to callbacks, while a fixed calibrator keeps calibration out of those results.
 * The conversion tests cover colours, texts and command words as bytes, and the model test follows
 * a name to a model number and on to a signal minimum. The calibration tests build calibrators
 * straight from 16-bit words. Rows in the pressure-change test depend on their order, because the
 * parser there remembers the last pressure.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quill/QuillConversions.h"
#include "quill/QuillModel.h"
#include "quill/QuillPressureCalibrator.h"
#include "quill/QuillSensorDataParser.h"

namespace quill {
namespace {

// A calibrator that passes raw values through, so parser tests see the raw field.
class IdentityCalibrator final : public QuillPressureCalibrator {
public:
    std::int32_t calibratedPressureForRawPressure(std::int32_t raw) const override { return raw; }
    // The pressure-change test sends 10 and 11 to land on and just over this value.
    std::uint32_t pressureThreshold() const override { return 10; }
};

struct PacketCase {
    pf::Data packet;
    bool buttonsBackwards;
    std::uint32_t pressure;
    bool button1;
    bool button2;
};

TEST(QuillSensorDataParser, PressureAndButtonsFromTheSharedWord) {
    // The first byte holds the upper eight bits of an 11-bit pressure and the top three bits of
    // the second byte hold the rest: 0xFF, 0xE0 gives 255 * 8 + 7 = 2047, and 0x80, 0x01 gives 128
    // * 8 = 1024. The two lowest bits of the second byte are the buttons, bit 0 being button1
    // unless buttonsBackwards swaps them. The last row fills the other two bytes with 0xFF to show
    // that they do not affect either result.
    const std::vector<PacketCase> cases = {
        {{0xFF, 0xE0, 0x00, 0x00}, false, 2047, false, false},
        {{0x00, 0x03, 0x00, 0x00}, false, 0, true, true},
        {{0x00, 0x01, 0x00, 0x00}, false, 0, true, false},
        {{0x00, 0x01, 0x00, 0x00}, true, 0, false, true},
        {{0x00, 0x02, 0x00, 0x00}, true, 0, true, false},
        {{0x00, 0x20, 0x00, 0x00}, false, 1, false, false},
        {{0x80, 0x01, 0xFF, 0xFF}, false, 1024, true, false},
    };
    for (const auto& c : cases) {
        QuillSensorDataParser parser(c.buttonsBackwards, false, false);
        parser.setPressureCalibrator(std::make_shared<IdentityCalibrator>());
        // Starts empty so that a callback that never ran can be told apart from a reported
        // pressure of 0.
        std::optional<std::uint32_t> pressure;
        parser.parsePressureValuesFromSensorData(c.packet, [&](std::uint32_t p, bool, bool) { pressure = p; });
        std::optional<std::pair<bool, bool>> buttons;
        parser.parseButtonValuesFromSensorData(c.packet, [&](bool b1, bool b2) { buttons = {b1, b2}; });
        // Must stay an ASSERT: it leaves the test before the lines below dereference an empty
        // optional.
        ASSERT_TRUE(pressure && buttons);
        EXPECT_EQ(*pressure, c.pressure) << int(c.packet[0]) << " " << int(c.packet[1]);
        EXPECT_EQ(buttons->first, c.button1) << int(c.packet[1]) << " backwards " << c.buttonsBackwards;
        EXPECT_EQ(buttons->second, c.button2) << int(c.packet[1]) << " backwards " << c.buttonsBackwards;
    }
}

TEST(QuillSensorDataParser, PressureChangeAndThreshold) {
    // One parser serves both loops, since the changed flag compares a pressure with the one parsed
    // before it.
    QuillSensorDataParser parser(false, false, false);
    struct Step {
        pf::Data packet;
        std::uint32_t pressure;
        bool changed;
        bool above;
    };
    // Without a calibrator everything parses as 0 and never counts as contact.
    std::vector<Step> steps = {{{0xFF, 0xE0, 0, 0}, 0, false, false}};
    for (const auto& s : steps) {
        parser.parsePressureValuesFromSensorData(s.packet, [&](std::uint32_t p, bool changed, bool above) {
            EXPECT_EQ(p, s.pressure);
            EXPECT_EQ(changed, s.changed);
            EXPECT_EQ(above, s.above);
        });
    }
    parser.setPressureCalibrator(std::make_shared<IdentityCalibrator>());
    // 0x01, 0x40 is 8 + 2 = 10 and 0x01, 0x60 is 8 + 3 = 11. The first row counts as a change
    // because the uncalibrated packet left 0 behind; the repeated 11 is no change but is still
    // above the threshold. Reordering the rows would alter the expected flags.
    steps = {
        {{0x01, 0x40, 0, 0}, 10, true, false},   // at the threshold: not above
        {{0x01, 0x60, 0, 0}, 11, true, true},
        {{0x01, 0x60, 0, 0}, 11, false, true},
        {{0x00, 0x00, 0, 0}, 0, true, false},
    };
    for (const auto& s : steps) {
        // The expectations sit inside the callback, so without this flag a parse that never called
        // back would pass.
        bool called = false;
        parser.parsePressureValuesFromSensorData(s.packet, [&](std::uint32_t p, bool changed, bool above) {
            called = true;
            EXPECT_EQ(p, s.pressure);
            EXPECT_EQ(changed, s.changed) << p;
            EXPECT_EQ(above, s.above) << p;
        });
        EXPECT_TRUE(called);
    }
}

TEST(QuillSensorDataParser, AccelerationWithAndWithoutBackwardsAxes) {
    struct Case {
        pf::Data packet;
        bool axesBackwards;
        float x, y, z;
    };
    // Each axis comes from the second byte of its pair (bytes 3, 5 and 7), read as signed and
    // negated: 0x01 gives x = -1 and 0xFF gives z = 1 in the first row. With axesBackwards, x
    // takes byte 5 without negation and y takes byte 3 negated, so 0xFF and 0xFE become y = 1 and
    // x = -2. The nonzero values in bytes 2, 4 and 6 leave the results unchanged.
    const std::vector<Case> cases = {
        {{0, 0, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFF}, false, -1.0f, 0.0f, 1.0f},
        {{0, 0, 0x00, 0xFF, 0x01, 0xFE, 0x00, 0x00}, true, -2.0f, 1.0f, 0.0f},
        {{0, 0, 0x00, 0xFF, 0x01, 0xFE, 0xFE, 0x02}, false, 1.0f, 2.0f, -2.0f},
    };
    for (const auto& c : cases) {
        QuillSensorDataParser parser(false, c.axesBackwards, true);
        bool called = false;
        parser.parseAccelerationValuesFromSensorData(c.packet, [&](float x, float y, float z) {
            called = true;
            EXPECT_FLOAT_EQ(x, c.x);
            EXPECT_FLOAT_EQ(y, c.y);
            EXPECT_FLOAT_EQ(z, c.z);
        });
        EXPECT_TRUE(called);
    }
}

TEST(QuillSensorDataParser, ShortPacketsAreRefusedCountedAndNeverRead) {
    struct Case {
        pf::Data packet;
        bool hasAccelerometer;
        bool accepted;
    };
    // The minimum length is four bytes without an accelerometer and eight with one, so the same
    // four-byte packet is accepted in one row and refused in the next.
    const std::vector<Case> cases = {
        {{}, false, false},
        {{0xFF, 0xE0, 0x00}, false, false},
        {{0xFF, 0xE0, 0x00, 0x00}, false, true},
        {{0xFF, 0xE0, 0x00, 0x00}, true, false},
        {{0, 0, 0, 0, 0, 0, 0}, true, false},
        {{0, 0, 0, 0, 0, 0, 0, 0}, true, true},
    };
    for (const auto& c : cases) {
        // A new parser for each row keeps the count of short packets at 0 or 1.
        QuillSensorDataParser parser(false, false, c.hasAccelerometer);
        parser.setPressureCalibrator(std::make_shared<IdentityCalibrator>());
        EXPECT_EQ(parser.acceptsPacket(c.packet), c.accepted) << c.packet.size();
        EXPECT_EQ(parser.shortPacketCount(), c.accepted ? 0u : 1u);
    }
    // The parses themselves never read a short packet, whatever the caller checked.
    QuillSensorDataParser parser(false, false, true);
    // Shared by the three callbacks, so a call from any one of them spoils the final count.
    int calls = 0;
    const pf::Data shortPacket{0xFF, 0xE0, 0x00};
    parser.parsePressureValuesFromSensorData(shortPacket, [&](std::uint32_t, bool, bool) { ++calls; });
    parser.parseAccelerationValuesFromSensorData(shortPacket, [&](float, float, float) { ++calls; });
    parser.parseButtonValuesFromSensorData(pf::Data{0xFF}, [&](bool, bool) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(QuillConversions, ColoursToAndFromBytes) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        pf::Color color;
        double transition;  // below -10: the three-byte form
        pf::Data bytes;
    };
    // Channels are scaled by 255 and truncated, so 0.5 becomes 127 (0x7F). The transition byte
    // reaches full scale at 4: 1 gives 63.75, stored as 0x3F, and 2 gives 127.5, stored as 0x7F.
    // Larger values stay at 0xFF and negative ones become 0.
    const std::vector<Case> cases = {
        {{1, 0.5, 0, 1}, -100, {0xFF, 0x7F, 0x00}},
        {{1, 0.5, 0, 1}, 1, {0xFF, 0x7F, 0x00, 0x3F}},
        {{1, 0.5, 0, 1}, -3, {0xFF, 0x7F, 0x00, 0x00}},
        {pf::Color::black(), 1, {0x00, 0x00, 0x00, 0x3F}},
        {{0, 0, 1, 1}, 2, {0x00, 0x00, 0xFF, 0x7F}},
        {{0, 0, 1, 1}, 4, {0x00, 0x00, 0xFF, 0xFF}},
        {{0, 0, 1, 1}, 9, {0x00, 0x00, 0xFF, 0xFF}},
        // A caller's NaN writes nothing of itself: the part it stands for is off, or at once.
        {{kNaN, 0.5, kNaN, 1}, -100, {0x00, 0x7F, 0x00}},
        {{1, kNaN, 0, 1}, kNaN, {0xFF, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // A NaN transition compares false here and so takes the four-byte form, as its row
        // expects.
        const pf::Data bytes = c.transition < -10 ? quillDataWithColor(c.color) : quillDataWithColor(c.color, c.transition);
        EXPECT_EQ(bytes, c.bytes) << c.transition;
    }

    struct Read {
        pf::Data bytes;
        pf::Color color;
    };
    // Only exactly three bytes make a colour, with 0x33 / 255 = 0.2. Three zero bytes read as
    // clear rather than black, so writing black and reading the bytes back does not return the
    // same colour.
    const std::vector<Read> reads = {
        {{0xFF, 0x00, 0x33}, {1, 0, 0.2, 1}},
        {{0x00, 0x00, 0x00}, pf::Color::clear()},
        {{}, pf::Color::clear()},
        {{0xFF, 0x00}, pf::Color::clear()},
        {{0xFF, 0x00, 0x33, 0x01}, pf::Color::clear()},
    };
    for (const auto& r : reads) EXPECT_EQ(quillColor(r.bytes), r.color) << r.bytes.size();
}

TEST(QuillConversions, TextsWordsAndReadings) {
    // Text ends at the first zero byte or at the end of the data, and an invalid UTF-8 byte
    // becomes U+FFFD. The expected literal in the last row is split before the A because a hex
    // escape would otherwise take it in as another digit.
    const std::vector<std::pair<pf::Data, std::string>> texts = {
        {{0x31, 0x2E, 0x32, 0x00, 0x41}, "1.2"},
        {{0x31, 0x2E, 0x32}, "1.2"},
        {{0x00, 0x41}, ""},
        {{}, ""},
        {{0xFF, 0x41}, "\xEF\xBF\xBD" "A"},
    };
    for (const auto& [bytes, text] : texts) EXPECT_EQ(quillString(bytes), text);

    // Two-byte values arrive low byte first. A lone byte is not taken as a small number but yields
    // 0.
    EXPECT_EQ(forceValue({0x34, 0x12}), 0x1234);
    EXPECT_EQ(forceValue({0x34}), 0);
    EXPECT_EQ(quillBatteryLevel({0x1C, 0x00}), 28u);
    EXPECT_EQ(quillBatteryLevel({}), 0u);

    // Only the low 16 bits are sent, low byte first: 0x12345678 becomes 0x78, 0x56. The rows with
    // an argument OR it into the low bits of the command word.
    const std::vector<std::pair<std::uint32_t, pf::Data>> words = {
        {QuillCommandWord::InUse, {0x14, 0x00}},
        {QuillCommandWord::StandBy, {0xA0, 0x0F}},
        {QuillCommandWord::PowerOff, {0x00, 0x50}},
        {QuillCommandWord::PowerOffConfirm, {0xFF, 0x0F}},
        {QuillCommandWord::ReceiverGain | 1, {0x01, 0x40}},
        {QuillCommandWord::TransmitterPower | 0, {0x00, 0x70}},
        {QuillCommandWord::SecondTransmitterOn, {0x01, 0x90}},
        {0x12345678, {0x78, 0x56}},
    };
    for (const auto& [word, bytes] : words) EXPECT_EQ(quillDataWithMeasurementInterval(word), bytes) << word;
}

TEST(QuillModel, NamesGiveModelsAndSignalMinimums) {
    struct Case {
        std::string name;
        std::uint32_t model;
        int minimum;
        std::string modelName;
    };
    // Matching is case-sensitive, as "jt lower" shows. "JPS 2" and "JP 1" share their first two
    // letters but are different models, so the longer prefix must not be swallowed by the shorter
    // one. Two models can share a name: 4 and 7 both give JTPP.
    const std::vector<Case> cases = {
        {"JT4 Pen", 2, -75, "JT4"},     {"JN-1", 3, -65, "JS"},       {"JPS 2", 7, -65, "JTPP"},
        {"JP 1", 4, -65, "JTPP"},       {"JS fine", 6, -65, "JSPP"},  {"Ink 3", 5, -80, "Sturdy"},
        {"AM 9", 5, -80, "Sturdy"},     {"jt lower", 0, 127, "Undefined"}, {"", 0, 127, "Undefined"},
        {"Mouse", 0, 127, "Undefined"},
    };
    for (const auto& c : cases) {
        const auto model = quillModelValue(c.name);
        EXPECT_EQ(model, c.model) << c.name;
        EXPECT_EQ(minimumSignalStrengthForModel(model), c.minimum) << c.name;
        EXPECT_EQ(stringWithModel(model), c.modelName) << c.name;
    }
    // Model 1 has no name of its own yet has a real signal minimum, so the two lookups do not
    // agree on which models are known.
    EXPECT_EQ(stringWithModel(1), "Undefined");
    EXPECT_EQ(minimumSignalStrengthForModel(1), -65);
}

TEST(QuillPressureCalibration, DualCurveThroughBothPoints) {
    // In 0x1234 the middle two hex digits give the low force, 2 * 0x23 = 70, and the last digit
    // gives the mid force, 100 * (4 + 1) = 500. The threshold is a third of the low force,
    // truncated to 23. The slopes then span 500 - 23 = 477 and 2047 - 500 = 1547 raw steps.
    const QuillDualCalibrationPointPressureCalibrator calibrator(0x1234);
    EXPECT_FLOAT_EQ(calibrator.lowForce(), 70);
    EXPECT_FLOAT_EQ(calibrator.midForce(), 500);
    EXPECT_EQ(calibrator.pressureThreshold(), 23u);
    EXPECT_FLOAT_EQ(calibrator.preMidForceSlope(), 1023.0f / 477.0f);
    EXPECT_FLOAT_EQ(calibrator.postMidForceSlope(), 1024.0f / 1547.0f);
    // Raw values up to and including the threshold give 0. Above it the lower segment starts from
    // 1, so 24 gives 1 + 2.14, truncated to 3, and 500 gives 1 + 1023 = 1024. The upper segment
    // starts from 1023, so 501 gives 1023.66, truncated to 1023, and 2047 reaches full scale.
    const std::vector<std::pair<std::int32_t, std::int32_t>> curve = {
        {0, 0}, {23, 0}, {24, 3}, {500, 1024}, {501, 1023}, {2047, 2047},
    };
    for (const auto& [raw, expected] : curve) EXPECT_EQ(calibrator.calibratedPressureForRawPressure(raw), expected) << raw;
}

TEST(QuillPressureCalibration, OutOfRangeWordsFallBack) {
    struct Case {
        std::uint16_t word;
        float low, mid;
        std::uint32_t threshold;
    };
    // Each force falls back on its own: 0x00E5 loses its low force of 28 but keeps the mid force
    // of 600. The threshold follows the low force actually used, so the fallback of 90 gives 30.
    const std::vector<Case> cases = {
        {0x0000, 90, 1024, 30},   // both out of range
        {0x0FF0, 90, 1024, 30},   // low force 510
        {0x00E5, 90, 600, 30},    // low force 28
        {0x00F5, 30, 600, 10},    // 2 x 15 = 30, the lowest accepted
        {0x064F, 200, 1600, 66},  // 2 x 100 = 200, the highest accepted
    };
    for (const auto& c : cases) {
        const QuillDualCalibrationPointPressureCalibrator calibrator(c.word);
        EXPECT_FLOAT_EQ(calibrator.lowForce(), c.low) << c.word;
        EXPECT_FLOAT_EQ(calibrator.midForce(), c.mid) << c.word;
        EXPECT_EQ(calibrator.pressureThreshold(), c.threshold) << c.word;
    }
}

// A word whose low-force byte gives no threshold (0 or 1) counts as no calibration: with a
// threshold of 0 the tip at rest read as pressed for good.
TEST(QuillPressureCalibration, SinglePointPenGivesItsOwnNominalOutput) {
    struct Case {
        std::uint16_t word;
        std::uint32_t threshold;
    };
    // The threshold uses the same middle two digits as the dual calibrator but without its range
    // check: 0x0FF0 gives 510 / 3 = 170. The first and last digits are ignored, so 0xF00A falls
    // back to 150 like 0. 0x0020 gives 4 / 3, truncated to 1, the smallest threshold that is kept.
    for (const auto& c : std::vector<Case>{
             {0, 150}, {0x1234, 23}, {0x0FF0, 170}, {0x000F, 150}, {0xF00A, 150}, {0x0010, 150}, {0x0020, 1}}) {
        const QuillSingleCalibrationPointPressureCalibrator calibrator(c.word);
        EXPECT_EQ(calibrator.pressureThreshold(), c.threshold) << c.word;
        EXPECT_EQ(calibrator.calibratedPressureForRawPressure(0), 0) << c.word << ": the tip at rest";
        // Output is a step, 0 below the threshold and 1024 from it upwards. Unlike the dual curve,
        // the threshold value itself already counts as pressed.
        const auto t = static_cast<std::int32_t>(c.threshold);
        EXPECT_EQ(calibrator.calibratedPressureForRawPressure(t - 1), 0);
        EXPECT_EQ(calibrator.calibratedPressureForRawPressure(t), 1024);
        EXPECT_EQ(calibrator.calibratedPressureForRawPressure(2047), 1024);
    }
}

}  // namespace
}  // namespace quill
