#pragma once
// A screen's root view that tells its screen after each layout pass, where the screen
// recomputes what depends on its size (the storyboard's layout constraints).

#include <functional>

#include "platform/ui/View.h"

namespace quill {

class QuillLayoutView final : public pf::View {
public:
    explicit QuillLayoutView(pf::Rect frame, std::function<void()> didLayout)
        : pf::View(frame), didLayout_(std::move(didLayout)) {}
    void layoutSubviews() override {
        pf::View::layoutSubviews();
        if (didLayout_) didLayout_();
    }

private:
    std::function<void()> didLayout_;
};

}  // namespace quill
