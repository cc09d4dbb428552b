#pragma once
// One row of the slide picker, 80 points high: a thumbnail (a spinner while there is none),
// a bold title and up to three lines of notes; without details the title alone, centred.
// Main thread only.

#include <memory>
#include <string>

#include "platform/image/Image.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

namespace trevlin {

class SlidePickerTableViewCell final : public pf::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "SlidePickerTableViewCell";
    static constexpr double kHeight = 80;

    SlidePickerTableViewCell();

    void setTitle(const std::string& title, const std::string& detail);
    // Null hides the icon and spins the spinner.
    void setImage(pf::ImagePtr image);
    void setImageContentMode(pf::ContentMode mode) { iconImage_->setContentMode(mode); }
    void setHasDetails(bool hasDetails);
    void setFontColor(pf::Color color);

    const std::shared_ptr<pf::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<pf::Label>& detailLabel() const { return detailLabel_; }
    const std::shared_ptr<pf::ImageView>& iconImage() const { return iconImage_; }
    const std::shared_ptr<pf::ActivityIndicatorView>& loadingIndicatorView() const { return loadingIndicatorView_; }

    void layoutSubviews() override;

private:
    std::shared_ptr<pf::Label> titleLabel_;
    std::shared_ptr<pf::Label> detailLabel_;
    std::shared_ptr<pf::ImageView> iconImage_;
    std::shared_ptr<pf::ActivityIndicatorView> loadingIndicatorView_;
    bool hasDetails_ = true;
};

} // namespace trevlin
