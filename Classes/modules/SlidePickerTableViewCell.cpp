/*
 * Keeps one set of subviews for the life of a picker row and only changes what they show. The
 * constructor builds them and puts the row in its waiting state. The setters then fill in text,
 * picture and colour at once, while positions are worked out only in layoutSubviews, from the
 * current width and the hasDetails_ flag.
 */
#include "Classes/modules/SlidePickerTableViewCell.h"

#include <algorithm>

namespace trevlin {

namespace {

// The icon fills the 80-point row exactly: 5 + 70 + 5. The text needs 5 + 17 + 55 = 77, so a
// change to one height has to be checked against kHeight.
constexpr double kInset = 5;
constexpr double kIconWidth = 95;
constexpr double kIconHeight = 70;
constexpr double kTitleHeight = 17;
constexpr double kDetailHeight = 55;

} // namespace

SlidePickerTableViewCell::SlidePickerTableViewCell()
    : pf::TableViewCell(pf::TableViewCellStyle::Default, kReuseIdentifier) {
    setFrame({0, 0, 320, kHeight});
    iconImage_ = std::make_shared<pf::ImageView>();
    iconImage_->setContentMode(pf::ContentMode::ScaleAspectFit);
    iconImage_->setHidden(true);
    titleLabel_ = std::make_shared<pf::Label>();
    titleLabel_->setFont(pf::Font::boldSystemFont(16));
    titleLabel_->setTextColor(pf::Color::white(1));
    titleLabel_->setBackgroundColor(pf::Color::clear());
    detailLabel_ = std::make_shared<pf::Label>();
    detailLabel_->setFont(pf::Font::systemFont(12));
    detailLabel_->setTextColor(pf::Color::white(2.0 / 3));
    detailLabel_->setNumberOfLines(3);
    detailLabel_->setBackgroundColor(pf::Color::clear());
    loadingIndicatorView_ = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorViewStyle::Gray);
    // The spinner is added last and so lies above the icon, whose place it shares.
    for (const auto& view : std::initializer_list<std::shared_ptr<pf::View>>{iconImage_, titleLabel_, detailLabel_,
                                                                             loadingIndicatorView_}) {
        contentView()->addSubview(view);
    }
    setImage(nullptr);
}

void SlidePickerTableViewCell::setTitle(const std::string& title, const std::string& detail) {
    titleLabel_->setText(title);
    detailLabel_->setText(detail);
    // The spoken label is the title alone; the notes are not part of it.
    setAccessibilityLabel(title);
}

void SlidePickerTableViewCell::setImage(pf::ImagePtr image) {
    iconImage_->setImage(image);
    iconImage_->setHidden(!image);
    if (image) loadingIndicatorView_->stopAnimating();
    else loadingIndicatorView_->startAnimating();
}

void SlidePickerTableViewCell::setHasDetails(bool hasDetails) {
    hasDetails_ = hasDetails;
    // The frames and the notes' visibility change at the next layout pass, not here.
    setNeedsLayout();
}

void SlidePickerTableViewCell::setFontColor(pf::Color color) {
    titleLabel_->setTextColor(color);
    // Overwrites the dimmer white the constructor gave the notes, so both labels end up alike.
    detailLabel_->setTextColor(color);
}

void SlidePickerTableViewCell::layoutSubviews() {
    pf::TableViewCell::layoutSubviews();
    const double width = bounds().width();
    iconImage_->setFrame({kInset, kInset, kIconWidth, kIconHeight});
    // Reads the icon's centre, so it has to follow the icon's frame.
    loadingIndicatorView_->setCenter(iconImage_->center());
    // Text starts at 5 + 95 + 5 = 105, which leaves 210 points in a 320-point row. Below 110
    // points the width is held at 0 instead of turning negative.
    const double textLeft = kInset + kIconWidth + kInset;
    const double textWidth = std::max(0.0, width - textLeft - kInset);
    if (hasDetails_) {
        titleLabel_->setFrame({textLeft, kInset, textWidth, kTitleHeight});
        detailLabel_->setFrame({textLeft, kInset + kTitleHeight, textWidth, kDetailHeight});
    } else {
        // Centred: (80 - 17) / 2 = 31.5 points from the top.
        titleLabel_->setFrame({textLeft, (kHeight - kTitleHeight) / 2, textWidth, kTitleHeight});
    }
    detailLabel_->setHidden(!hasDetails_);
}

} // namespace trevlin
