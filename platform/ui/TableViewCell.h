#pragma once
// One row of a table: a content view holding a text label, a detail label (by style) and an
// image view, an accessory (a kind or a view) and a selected state. Detail-button accessory
// kinds show a button whose tap the table reports to its delegate. Tables reuse cells by
// reuseIdentifier; prepareForReuse() runs before a cell is handed out again. The content view
// and the labels join the cell's view tree at its first layout (a table lays its cells out
// in the display pass); configure them any time.

#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace pf {

class Button;
class ImageView;
class Label;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewCell : public View {
public:
    static constexpr double kAccessoryWidth = 44;

    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    std::shared_ptr<View> contentView() const { return contentView_; }
    std::shared_ptr<Label> textLabel() const { return textLabel_; }
    // Null for the Default style.
    std::shared_ptr<Label> detailTextLabel() const { return detailTextLabel_; }
    std::shared_ptr<ImageView> imageView() const { return imageView_; }

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    std::shared_ptr<View> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { selectionStyle_ = style; }
    // Shown behind the content while the cell is selected.
    std::shared_ptr<View> selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view) { selectedBackgroundView_ = std::move(view); }
    // The accessories' colour (the checkmark); nothing: the platform's own.
    std::optional<Color> tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color) { tintColor_ = color; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false) { (void)animated; highlighted_ = highlighted; }

    virtual void prepareForReuse() {}

    void layoutSubviews() override;
    std::string inspectionText() const override;
    std::string inspectionFlags() const override { return selected_ ? "selected" : ""; }

private:
    void detailButtonTapped();

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<Button> detailButton_;
    std::shared_ptr<View> selectedBackgroundView_;
    std::optional<Color> tintColor_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
    bool selected_ = false;
    bool highlighted_ = false;
};

} // namespace pf
