#pragma once
// The name bubble the dock shows over the icon under the finger, with a pointer under it
// (centred, or at one end when the bubble is pushed against an edge of the dock). Takes no
// touches. Owned by the dock; main thread only.

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace trevlin {

class AppCaptionView final : public pf::View {
    struct Key {};

public:
    static constexpr double kFontSize = 11;
    static constexpr const char* kUntitled = "Untitled";

    static std::shared_ptr<AppCaptionView> create();
    explicit AppCaptionView(Key);

    // The empty title shows "Untitled"; the bubble's size follows the text.
    void setTitle(const std::string& title);
    // The title as given (empty until set).
    const std::string& getTitle() const { return title_; }
    // The pointer at the left end (true) or at the right end (false).
    void setIsEdgeLeft(bool left);
    const std::shared_ptr<pf::Label>& titleLabel() const { return titleLabel_; }
    // The pointer under the bubble, in the caption's coordinates.
    pf::Rect pointerFrame() const { return bottomImage_->frame(); }

    std::string inspectionText() const override { return titleLabel_->text(); }

private:
    std::string title_;
    std::shared_ptr<pf::ImageView> leftImage_;
    std::shared_ptr<pf::ImageView> centerImage_;
    std::shared_ptr<pf::ImageView> rightImage_;
    std::shared_ptr<pf::ImageView> bottomImage_;
    std::shared_ptr<pf::Label> titleLabel_;
};

} // namespace trevlin
