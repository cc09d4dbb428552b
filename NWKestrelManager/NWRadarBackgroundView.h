#pragma once
// NWRadarBackgroundView: the locator's dark radar face: three rings round the centre and the
// caption at the foot. Each drawing is recorded (lastDrawing()). Main thread only.

#include <string>

#include "NWKestrelManager/NWRadarDrawing.h"
#include "platform/ui/Font.h"
#include "platform/ui/View.h"

namespace kestrel {

struct NWRadarBackgroundDrawing {
    std::string caption;
    pf::Font captionFont;
    pf::Rect captionFrame;  // the caption's measured size, centred; its width bound is the half height
    pf::Color captionColor;
    NWRadarCircles rings;
};

class NWRadarBackgroundView final : public pf::View {
public:
    static constexpr const char* kDefaultLabel = "Approximate Range";
    static constexpr double kRingRadii[] = {0.15, 0.35, 0.55};  // shares of the width

    explicit NWRadarBackgroundView(pf::Rect frame);

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }

    void drawRect(const pf::Rect& rect) override;
    const NWRadarBackgroundDrawing& lastDrawing() const { return lastDrawing_; }

private:
    std::string label_ = kDefaultLabel;
    NWRadarBackgroundDrawing lastDrawing_;
};

} // namespace kestrel
