#pragma once
// The pen's battery gauge: the outline picture, then the level as a bar (slanted at its end
// until nearly full; red at 20% and below) while connected, else a cross. Each drawing is
// recorded (lastDrawing()) as the platform draws nothing. Main thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/image/Image.h"
#include "platform/ui/View.h"

namespace quill {

struct QuillBatteryDrawing {
    pf::Rect outline;
    bool outlineDrawn = false;
    std::vector<pf::Point> level;  // a closed path; empty when not drawn
    pf::Color levelColor;
    std::vector<std::pair<pf::Point, pf::Point>> cross;  // 1-point lines; empty when not drawn
    pf::Color crossColor;
};

class QuillBatteryView final : public pf::View {
public:
    static constexpr pf::Size kIntrinsicSize{29, 14};
    static constexpr pf::Color kCrossColor{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};

    explicit QuillBatteryView(pf::Rect frame = {{0, 0}, kIntrinsicSize});

    std::uint32_t batteryLevel() const { return batteryLevel_; }
    void setBatteryLevel(std::uint32_t level) { batteryLevel_ = level; }
    bool stylusConnected() const { return stylusConnected_; }
    void setStylusConnected(bool connected) { stylusConnected_ = connected; }
    pf::Size intrinsicContentSize() const { return kIntrinsicSize; }
    pf::Size sizeThatFits(pf::Size) const override { return kIntrinsicSize; }

    void drawRect(const pf::Rect& rect) override;
    const QuillBatteryDrawing& lastDrawing() const { return lastDrawing_; }

private:
    std::uint32_t batteryLevel_ = 0;
    bool stylusConnected_ = false;
    pf::ImagePtr outline_;
    QuillBatteryDrawing lastDrawing_;
};

}  // namespace quill
