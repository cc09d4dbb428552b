/*
 * Builds the chooser's grid and keeps the selected picture in step with the stylus manager's
 * writing style. loadView creates the six pictures and their tap handlers, and viewDidLoad then
 * marks the one for the current style, so it relies on the array being filled. A tap moves the
 * mark and stores the picture's array index as the new style. The separator lines are shape
 * layers, placed again from the view's bounds whenever the layout callback runs or the view is
 * about to appear.
 */
#include "quill/QuillWritingStyleViewController.h"

#include <algorithm>

#include "platform/ui/TapGestureRecognizer.h"
#include "quill/QuillLayoutView.h"
#include "quill/QuillSettingsStoryboard.h"
#include "quill/QuillStylusManager.h"

namespace quill {

namespace {

// The order is the writing-style number: loadView indexes this array with it, so reordering would
// put pictures on the wrong styles.
constexpr const char* kPictureNames[] = {"RightVertical", "RightAverage", "RightHorizontal",
                                         "LeftVertical",  "LeftAverage",  "LeftHorizontal"};

// The stroke width is zero because a separator is a filled rectangle; its colour is the fill
// colour set in updateViewWithAppearanceSettings.
std::shared_ptr<pf::ShapeLayer> line() {
    auto layer = std::make_shared<pf::ShapeLayer>();
    layer->setLineWidth(0);
    return layer;
}

// The path starts at the layer's own origin and the position carries the offset; using rect for
// both would shift the line twice.
void placeLine(pf::ShapeLayer& layer, pf::Rect rect) {
    layer.setPosition(rect.origin);
    layer.setPath(pf::ShapePath::roundedRect({{0, 0}, rect.size}, 0));
}

}  // namespace

void QuillWritingStyleViewController::loadView() {
    // Held weakly because the root view is kept by this controller and keeps the callback, so a
    // strong reference would form a cycle.
    std::weak_ptr<QuillWritingStyleViewController> weak = sharedAs<QuillWritingStyleViewController>();
    const pf::Size size = QuillSettingsStoryboard::kPreferredContentSize;
    auto root = std::make_shared<QuillLayoutView>(pf::Rect{{0, 0}, size}, [weak] {
        if (const auto self = weak.lock()) self->layoutSeparators();
    });
    const double cellWidth = size.width / 2, cellHeight = size.height / 3;
    for (std::size_t style = 0; style < selectionViews_.size(); ++style) {
        // Left hand on the left, right hand on the right; vertical at the top.
        const double column = style < 3 ? 1 : 0;
        // Style 4, the left average, lands in column 0 and row 1, the middle of the left side.
        const double row = static_cast<double>(style % 3);
        auto view = std::make_shared<QuillSettingsWritingStyleSelectionView>(
            pf::Rect{{column * cellWidth, row * cellHeight}, {cellWidth, cellHeight}});
        view->setImage(QuillSettingsStoryboard::imageInQuillTouchSDKNamed(kPictureNames[style]));
        view->setUserInteractionEnabled(true);
        auto tap = std::make_shared<pf::TapGestureRecognizer>();
        // Weak for the same reason: the view holds the recognizer, which holds this action.
        std::weak_ptr<QuillSettingsWritingStyleSelectionView> tapped = view;
        tap->addAction([weak, tapped](pf::GestureRecognizer&) {
            const auto self = weak.lock();
            const auto target = tapped.lock();
            if (self && target) self->writingStyleTapped(target);
        });
        view->addGestureRecognizer(tap);
        root->addSubview(view);
        selectionViews_[style] = std::move(view);
    }
    setView(root);
}

std::shared_ptr<QuillSettingsWritingStyleSelectionView> QuillWritingStyleViewController::selectionViewForStyle(
    std::uint64_t style) const {
    return style < selectionViews_.size() ? selectionViews_[style] : nullptr;
}

void QuillWritingStyleViewController::viewDidLoad() {
    QuillViewController::viewDidLoad();
    createSeparators();
    setTitle("Writing Style");
    // A stored style outside 0..5 gives null, and then no picture starts out selected.
    selectedView_ = selectionViewForStyle(stylusManager()->writingStyle());
    if (selectedView_) selectedView_->setSelected(true);
}

void QuillWritingStyleViewController::viewWillAppear(bool animated) {
    QuillViewController::viewWillAppear(animated);
    layoutSeparators();
}

void QuillWritingStyleViewController::writingStyleTapped(
    const std::shared_ptr<QuillSettingsWritingStyleSelectionView>& tapped) {
    const auto at = std::find(selectionViews_.begin(), selectionViews_.end(), tapped);
    // A view that is not one of the six changes neither the selection nor the style.
    if (at == selectionViews_.end()) return;
    // The old mark is cleared before the new one is set, so tapping the picture already selected
    // leaves it selected.
    if (selectedView_) selectedView_->setSelected(false);
    selectedView_ = tapped;
    selectedView_->setSelected(true);
    stylusManager()->setWritingStyle(static_cast<std::uint64_t>(at - selectionViews_.begin()));
}

void QuillWritingStyleViewController::createSeparators() {
    separatorContainerView_ = std::make_shared<pf::ShapeLayer>();
    verticalSeparatorView_ = line();
    topHorizontalSeparatorView_ = line();
    bottomHorizontalSeparatorView_ = line();
    for (const auto& layer : {verticalSeparatorView_, topHorizontalSeparatorView_, bottomHorizontalSeparatorView_})
        separatorContainerView_->addSublayer(layer);
    layoutSeparators();
}

void QuillWritingStyleViewController::layoutSeparators() {
    // The root view's layout callback can run before viewDidLoad has created the layers.
    if (!separatorContainerView_) return;
    const pf::Size size = view()->bounds().size;
    placeLine(*separatorContainerView_, {{0, 0}, size});
    pf::Rect vertical{{size.width / 2, 0}, {1, size.height}};
    pf::Rect top{{0, size.height / 3}, {size.width, 1}};
    pf::Rect bottom{{0, size.height * 2 / 3}, {size.width, 1}};
    // One inset, taken from the longer side, shortens all three lines at both ends. In a view of
    // 300 by 600 it is 24: the vertical line runs from y 24 for 552 points, the horizontal ones
    // from x 24 for 252.
    const double inset = kLineInsetShare * std::max(top.size.width, vertical.size.height);
    vertical.origin.y += inset;
    vertical.size.height -= 2 * inset;
    for (auto* horizontal : {&top, &bottom}) {
        horizontal->origin.x += inset;
        horizontal->size.width -= 2 * inset;
    }
    placeLine(*verticalSeparatorView_, vertical);
    placeLine(*topHorizontalSeparatorView_, top);
    placeLine(*bottomHorizontalSeparatorView_, bottom);
}

void QuillWritingStyleViewController::updateViewWithAppearanceSettings() {
    QuillViewController::updateViewWithAppearanceSettings();
    view()->setBackgroundColor(secondaryColor());
    // Without a separator colour the lines keep the fill they have.
    if (separatorContainerView_ && separatorColor()) {
        for (const auto& layer : separatorContainerView_->sublayers()) layer->setFillColor(*separatorColor());
    }
    // Dereferences all six pictures, so loadView must have run.
    for (const auto& selection : selectionViews_) {
        selection->setUnSelectedColor(separatorColor());
        selection->setSelectedColor(primaryColor());
    }
}

}  // namespace quill
