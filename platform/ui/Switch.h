#pragma once
// An on/off switch. A tap (lifted inside, within the touch slop) flips it and sends
// ValueChanged after TouchUpInside; setOn() from code sends nothing. It keeps the device's
// switch size whatever frame it is given (51 by 31 points, at the frame's origin).

#include "platform/ui/Control.h"

namespace pf {

class Switch final : public Control {
public:
    static constexpr Size kSize{51, 31};

    explicit Switch(Rect frame = {});

    bool isOn() const { return on_; }
    // Takes effect at once; `animated` is accepted for callers (nothing is drawn).
    void setOn(bool on, bool animated = false);
    // The track's colour when on; nothing: the platform's own.
    std::optional<Color> onTintColor() const { return onTintColor_; }
    void setOnTintColor(std::optional<Color> color) { onTintColor_ = color; }
    // The track's outline when off; nothing: the platform's own.
    std::optional<Color> tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color) { tintColor_ = color; }

    void setFrame(const Rect& frame) override;
    Size sizeThatFits(Size) const override { return kSize; }
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    std::string inspectionFlags() const override;

private:
    bool on_ = false;
    std::optional<Color> onTintColor_;
    std::optional<Color> tintColor_;
};

} // namespace pf
