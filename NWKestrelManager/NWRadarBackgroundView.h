#pragma once
// NWRadarBackgroundView: the locator's dark radar face with its caption.

#include <string>

#include "platform/ui/View.h"

namespace kestrel {

class NWRadarBackgroundView final : public pf::View {
public:
    static constexpr const char* kDefaultLabel = "Approximate Range";

    explicit NWRadarBackgroundView(pf::Rect frame);

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }

private:
    std::string label_ = kDefaultLabel;
};

} // namespace kestrel
