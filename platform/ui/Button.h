/*
 * Declares a Control whose look comes from four maps keyed by state bits. The current...() getters
 * combine those maps with state() at each call, so nothing about the current look is cached
 * outside the two subviews.
 */
#pragma once
// A push button: title, title colour, image and background image per control state (a state
// without its own value shows the Normal one), a title label and an image view that follow
// the current state.

#include <map>
#include <memory>
#include <string>

#include "platform/image/Image.h"
#include "platform/ui/Control.h"

namespace pf {

// Forward declarations are enough here, since shared_ptr members don't need the full types.
class ImageView;
class Label;

enum class ButtonType { Custom, System, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };

class Button : public Control {
public:
    explicit Button(Rect frame = {}, ButtonType type = ButtonType::Custom);
    static std::shared_ptr<Button> buttonWithType(ButtonType type);

    ButtonType buttonType() const { return type_; }

    void setTitle(std::string title, unsigned state = ControlStateNormal);
    std::string titleForState(unsigned state) const;
    std::string currentTitle() const { return titleForState(state()); }
    void setTitleColor(Color color, unsigned state = ControlStateNormal);
    // Falls back to white when no stored colour matches.
    Color titleColorForState(unsigned state) const;
    void setImage(ImagePtr image, unsigned state = ControlStateNormal);
    ImagePtr imageForState(unsigned state) const;
    ImagePtr currentImage() const { return imageForState(state()); }
    void setBackgroundImage(ImagePtr image, unsigned state = ControlStateNormal);
    ImagePtr backgroundImageForState(unsigned state) const;
    ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }

    // Creates the label on first call and adds it as a subview; later calls return the same one.
    std::shared_ptr<Label> titleLabel();
    std::shared_ptr<ImageView> imageView();

    // These three overrides exist to refresh the subviews after the base class has changed the
    // state.
    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    std::string inspectionText() const override { return currentTitle(); }

private:
    // Defined in the source file, so it can be used only from there.
    template <class T>
    static T lookup(const std::map<unsigned, T>& values, unsigned state, T fallback);
    void refresh();

    ButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgroundImages_;
    // Null until titleLabel() is first called; code using it must check.
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
};

} // namespace pf
