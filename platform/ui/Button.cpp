/*
 * Keeps titles, colours and images by control state and shows the ones that match the current
 * state. Setters store a value and call refresh(), which looks up the current values, copies them
 * into the label and image view where these exist, and asks for layout. Both subviews are made on
 * first request, so refresh() also runs right after each is created.
 */
#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace pf {

Button::Button(Rect frame, ButtonType type) : Control(frame), type_(type) {
    if (type == ButtonType::System || type == ButtonType::RoundedRect) {
        // Written straight to the map, since there is no label to refresh yet. Having a Normal
        // colour from the start means the white fallback in titleColorForState() is not needed.
        titleColors_[ControlStateNormal] = Color{0, 0.48, 1, 1};
    } else {
        titleColors_[ControlStateNormal] = Color::white(1);
    }
}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) { return std::make_shared<Button>(Rect{}, type); }

template <class T>
T Button::lookup(const std::map<unsigned, T>& values, unsigned state, T fallback) {
    // Exact state first, then highlighted or selected alone, then normal.
    for (unsigned s : {state, state & ControlStateHighlighted, state & ControlStateSelected, unsigned(ControlStateNormal)}) {
        // With titles for Normal and Selected only, a highlighted and selected button misses on
        // the exact state and on Highlighted, then finds Selected. A stored empty value counts as
        // found: a null image set for Highlighted hides the Normal one.
        auto it = values.find(s);
        if (it != values.end()) return it->second;
    }
    return fallback;
}

void Button::setTitle(std::string title, unsigned state) {
    titles_[state] = std::move(title);
    refresh();
}

std::string Button::titleForState(unsigned state) const { return lookup<std::string>(titles_, state, {}); }

void Button::setTitleColor(Color color, unsigned state) {
    titleColors_[state] = color;
    refresh();
}

Color Button::titleColorForState(unsigned state) const { return lookup<Color>(titleColors_, state, Color::white(1)); }

void Button::setImage(ImagePtr image, unsigned state) {
    images_[state] = std::move(image);
    refresh();
}

ImagePtr Button::imageForState(unsigned state) const { return lookup<ImagePtr>(images_, state, nullptr); }

void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    backgroundImages_[state] = std::move(image);
    refresh();
}

ImagePtr Button::backgroundImageForState(unsigned state) const {
    return lookup<ImagePtr>(backgroundImages_, state, nullptr);
}

std::shared_ptr<Label> Button::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setTextAlignment(TextAlignment::Center);
        addSubview(titleLabel_);
        // The member must be set before this call, as refresh() skips a missing label.
        refresh();
    }
    return titleLabel_;
}

std::shared_ptr<ImageView> Button::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        // Index 0 puts the image behind the title, whichever of the two was made first.
        insertSubviewAtIndex(imageView_, 0);
        refresh();
    }
    return imageView_;
}

void Button::setEnabled(bool enabled) {
    // The base class goes first because refresh() reads state(), which must already reflect the
    // change.
    Control::setEnabled(enabled);
    refresh();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh();
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refresh();
}

void Button::refresh() {
    if (titleLabel_) {
        titleLabel_->setText(currentTitle());
        titleLabel_->setTextColor(titleColorForState(state()));
    }
    if (imageView_) imageView_->setImage(currentImage());
    // A new image may have another size, so its frame has to be worked out again.
    setNeedsLayout();
}

void Button::layoutSubviews() {
    const Rect b = bounds();
    if (imageView_) {
        const Size s = imageView_->sizeThatFits(b.size);
        // Centres the image at its fitted size: 20 by 20 in bounds of 100 by 40 lands at (40, 10).
        imageView_->setFrame({b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height});
    }
    if (titleLabel_) titleLabel_->setFrame(b);
}

Size Button::sizeThatFits(Size size) const {
    Size out;
    if (auto image = currentImage()) out = image->size();
    if (auto background = currentBackgroundImage()) {
        // Image and background overlap, so the larger counts, while the title's width is added:
        // image 20 by 20, background 50 by 30 and title 40 by 18 give 90 by 30.
        out.width = std::max(out.width, background->size().width);
        out.height = std::max(out.height, background->size().height);
    }
    const std::string title = currentTitle();
    if (!title.empty()) {
        // A temporary label measures the text, so this const method need not create the real one;
        // an existing label lends its font.
        Label probe;
        probe.setText(title);
        if (titleLabel_) probe.setFont(titleLabel_->font());
        const Size t = probe.sizeThatFits(size);
        out.width += t.width;
        out.height = std::max(out.height, t.height);
    }
    return out;
}

} // namespace pf
