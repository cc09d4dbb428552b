#pragma once
// A picture drawn as a template: only its shape counts, filled with the tint colour.
// Main thread only.

#include <optional>

#include "platform/ui/ImageView.h"

namespace quill {

class QuillTemplateImageView : public pf::ImageView {
public:
    explicit QuillTemplateImageView(pf::Rect frame = {}) : pf::ImageView(frame) {}

    std::optional<pf::Color> tintColor() const { return tintColor_; }
    void setTintColor(std::optional<pf::Color> color) { tintColor_ = color; }

private:
    std::optional<pf::Color> tintColor_;
};

}  // namespace quill
