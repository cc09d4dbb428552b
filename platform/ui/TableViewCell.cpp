/*
 * Lays out a table row's content view, labels, image and accessory, and passes taps on its detail
 * button to the enclosing table. The accessory setters store a value and request layout.
 * layoutSubviews() then does the work: it attaches the parts once, creates or drops the detail
 * button to match the stored values, and divides the width between accessory and content.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

namespace pf {

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, TableView::kDefaultRowHeight}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<View>(Rect{0, 0, 320, TableView::kDefaultRowHeight})),
      textLabel_(std::make_shared<Label>()), imageView_(std::make_shared<ImageView>()) {
    // Every style but Default gets a detail label. layoutSubviews() relies on this, as it uses the
    // label unchecked for Value1, Value2 and Subtitle.
    if (style != TableViewCellStyle::Default) detailTextLabel_ = std::make_shared<Label>();
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    // A view shared by rows may sit in another cell by now: only take it out of this one.
    if (accessoryView_ && accessoryView_->superview().get() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

// Climbs the view tree to the nearest table, since the cell need not be its direct child. Outside
// a table the tap does nothing.
void TableViewCell::detailButtonTapped() {
    for (auto v = superview(); v; v = v->superview()) {
        if (auto table = std::dynamic_pointer_cast<TableView>(v)) return table->accessoryTapped(*this);
    }
}

void TableViewCell::layoutSubviews() {
    // Parts are attached here because a cell cannot reach itself as a shared_ptr while it
    // is being constructed.
    if (!contentView_->superview()) {
        addSubview(contentView_);
        contentView_->addSubview(imageView_);
        contentView_->addSubview(textLabel_);
        if (detailTextLabel_) contentView_->addSubview(detailTextLabel_);
    }
    const bool wantsDetailButton = accessoryType_ == TableViewCellAccessoryType::DetailDisclosureButton ||
                                   accessoryType_ == TableViewCellAccessoryType::DetailButton;
    // A custom accessory view takes precedence over the button. An existing button is kept from
    // one layout to the next.
    if (wantsDetailButton && !detailButton_ && !accessoryView_) {
        detailButton_ = std::make_shared<Button>(Rect{0, 0, kAccessoryWidth, kAccessoryWidth}, ButtonType::DetailDisclosure);
        // The cell owns the button and the button holds this action, so a strong capture would
        // keep the cell alive for good.
        std::weak_ptr<TableViewCell> weak = sharedAs<TableViewCell>();
        detailButton_->addAction(
            [weak] {
                if (auto self = weak.lock()) self->detailButtonTapped();
            },
            ControlEventTouchUpInside);
    }
    // Handles a kind that no longer wants the button as well as a custom view set after the button
    // was made.
    if ((!wantsDetailButton || accessoryView_) && detailButton_) {
        detailButton_->removeFromSuperview();
        detailButton_.reset();
    }
    const Rect b = bounds();
    std::shared_ptr<View> accessory = accessoryView_ ? accessoryView_ : detailButton_;
    double contentWidth = b.size.width;
    if (accessory) {
        if (accessory->superview().get() != this) addSubview(accessory);
        const Size s = accessory->frame().size;
        // Right-aligned and vertically centred: in a 320 by 60 cell, a 44 by 44 button lands at x
        // 276, y 8 and leaves 276 for the content.
        accessory->setFrame({b.size.width - s.width, (b.size.height - s.height) / 2, s.width, s.height});
        contentWidth -= s.width;
    } else if (accessoryType_ != TableViewCellAccessoryType::None) {
        // DisclosureIndicator and Checkmark have no view here, so only 22 points are kept free for
        // them.
        contentWidth -= kAccessoryWidth / 2;
    }
    contentView_->setFrame({0, 0, contentWidth, b.size.height});
    double x = 10;
    if (imageView_->image()) {
        const Size s = imageView_->image()->size();
        imageView_->setFrame({x, (b.size.height - s.height) / 2, s.width, s.height});
        x += s.width + 10;
    }
    // Leaves a 10-point right margin and never goes negative in a narrow cell. With 320 points of
    // content and a 40-point-wide image, x is 60 and the width 250, which Value1 splits into 125
    // each.
    const double width = std::max(0.0, contentWidth - x - 10);
    switch (style_) {
    case TableViewCellStyle::Value1:
    case TableViewCellStyle::Value2:
        textLabel_->setFrame({x, 0, width / 2, b.size.height});
        detailTextLabel_->setFrame({x + width / 2, 0, width / 2, b.size.height});
        break;
    case TableViewCellStyle::Subtitle:
        textLabel_->setFrame({x, 0, width, b.size.height * 0.6});
        detailTextLabel_->setFrame({x, b.size.height * 0.6, width, b.size.height * 0.4});
        break;
    default: textLabel_->setFrame({x, 0, width, b.size.height}); break;
    }
}

std::string TableViewCell::inspectionText() const {
    std::string text = textLabel_->text();
    if (detailTextLabel_ && !detailTextLabel_->text().empty()) text += " | " + detailTextLabel_->text();
    return text;
}

} // namespace pf
