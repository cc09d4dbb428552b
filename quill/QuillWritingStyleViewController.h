#pragma once
// The writing-style chooser: six pictures (left and right hand, each vertical, average and
// horizontal) in two columns of three between separator lines; a tap selects one and sets
// the facade's writing style. Main thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/ui/ShapeLayer.h"
#include "quill/QuillSettingsWritingStyleSelectionView.h"
#include "quill/QuillViewController.h"

namespace quill {

class QuillWritingStyleViewController final : public QuillViewController {
public:
    static constexpr double kLineInsetShare = 0.04;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateViewWithAppearanceSettings() override;

    // The view of a writing style (0 right vertical .. 5 left horizontal); null outside 0..5.
    std::shared_ptr<QuillSettingsWritingStyleSelectionView> selectionViewForStyle(std::uint64_t style) const;
    const std::shared_ptr<QuillSettingsWritingStyleSelectionView>& selectedView() const { return selectedView_; }
    void writingStyleTapped(const std::shared_ptr<QuillSettingsWritingStyleSelectionView>& tapped);

    const std::shared_ptr<pf::ShapeLayer>& separatorContainerView() const { return separatorContainerView_; }
    const std::shared_ptr<pf::ShapeLayer>& verticalSeparatorView() const { return verticalSeparatorView_; }
    const std::shared_ptr<pf::ShapeLayer>& topHorizontalSeparatorView() const { return topHorizontalSeparatorView_; }
    const std::shared_ptr<pf::ShapeLayer>& bottomHorizontalSeparatorView() const { return bottomHorizontalSeparatorView_; }

private:
    void createSeparators();
    void layoutSeparators();

    // In writing-style order.
    std::array<std::shared_ptr<QuillSettingsWritingStyleSelectionView>, 6> selectionViews_;
    std::shared_ptr<QuillSettingsWritingStyleSelectionView> selectedView_;
    std::shared_ptr<pf::ShapeLayer> separatorContainerView_;
    std::shared_ptr<pf::ShapeLayer> verticalSeparatorView_;
    std::shared_ptr<pf::ShapeLayer> topHorizontalSeparatorView_;
    std::shared_ptr<pf::ShapeLayer> bottomHorizontalSeparatorView_;
};

}  // namespace quill
