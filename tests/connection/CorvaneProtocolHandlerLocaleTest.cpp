#include <bit>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CommandRecord.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/values/Text.h"
#include "tests/support/CommaLocale.h"

namespace trevlin {
namespace {

class LastRecord final : public RecordSender {
public:
    void sendData(const std::string& record) override { last = record; }
    void sendRealtimeData(const std::string& record) override { last = record; }
    std::string last;
};

// Runs with a locale that writes numbers with a decimal comma.
class CommaLocaleProtocolHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(locale_.failure(), "");
        handler_.setRecordSender(sender_);
    }

    std::shared_ptr<LastRecord> sender_ = std::make_shared<LastRecord>();
    CorvaneProtocolHandler handler_;

private:
    pf::test::CommaLocale locale_;
};

// Rounding ties, the sign of zero, the float range's ends and the non-numbers: every number
// must come out as the C locale's printf writes it.
const std::vector<float> kAwkwardFloats = {
    0.0f, -0.0f, 0.125f, 0.375f, -0.005f, 2.675f, 1e-7f, 0.5f, 123456.789f, -98765.4321f, 16777217.0f,
    std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), std::numeric_limits<float>::min(),
    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
};

TEST_F(CommaLocaleProtocolHandlerTest, MoveWritesTwoDecimalsAsTheCLocalesPrintf) {
    handler_.sendMouseMoveX(-3.5f, 1234.5f, true, "SHIFT");
    EXPECT_EQ(sender_->last, "MOVE\x1e-3.50\x1e" "1234.50\x1e" "1\x1eSHIFT");

    for (float value : kAwkwardFloats) {
        handler_.sendMouseMoveX(value, -value, false);
        EXPECT_EQ(sender_->last, pf::formatC("MOVE\x1e%0.2f\x1e%0.2f\x1e%d\x1e", value, -value, 0)) << value;
        EXPECT_EQ(sender_->last.find(','), std::string::npos) << sender_->last;
    }
}

TEST_F(CommaLocaleProtocolHandlerTest, TabletWritesSixDecimalsAsTheCLocalesPrintf) {
    handler_.sendTabletX(0.25f, -1.5f, 0.0f, 2.0f, 0.5f, 3, 1);
    EXPECT_EQ(sender_->last, "TABLET\x1e" "0.250000\x1e-1.500000\x1e" "0.000000\x1e" "2.000000\x1e" "0.500000\x1e" "3\x1e" "1");

    for (float value : kAwkwardFloats) {
        handler_.sendTabletX(value, -value, value, value, value, 255, -1);
        EXPECT_EQ(sender_->last, pf::formatC("TABLET\x1e%f\x1e%f\x1e%f\x1e%f\x1e%f\x1e%d\x1e%d", value, -value, value,
                                             value, value, 255, -1))
            << value;
        EXPECT_EQ(sender_->last.find(','), std::string::npos) << sender_->last;
    }

    handler_.sendTabletWorkspaceScale(1.25f, 0.5f, 2.0f, -10.75f, 0.0f, true);
    EXPECT_EQ(sender_->last, "TABLETWORKSPACE\x1e" "1.250000\x1e" "0.500000\x1e" "2.000000\x1e-10.750000\x1e" "0.000000\x1e" "1");
}

// The fixed forms are written through integers where that is exact: their digits must be
// printf's for every float, so a stride through all 2^32 bit patterns (every sign, exponent
// and low-mantissa pattern in turn) checks both forms against it.
TEST_F(CommaLocaleProtocolHandlerTest, FixedFormsMatchPrintfAcrossTheFloatRange) {
    constexpr std::uint64_t kStride = 104729;  // prime: the low bits vary too
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += kStride) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const std::string got = CommandRecord("X").twoDecimals(value).sixDecimals(value).bytes();
        ASSERT_EQ(got, pf::formatC("X\x1e%0.2f\x1e%f", value, value)) << std::hexfloat << value;
    }
}

} // namespace
} // namespace trevlin
