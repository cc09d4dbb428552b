/*
 * Turns the touches reported by a recognizer on the superview into layers drawn over it. A touch
 * that begins gets a layer, which goes both into overlayLayer_ for display and into a map under
 * the touch's identifier; moves look it up there, and an end or a cancellation takes it out of
 * both. The two collections have to change together, or a mark would stay on screen with nothing
 * left to remove it.
 */
#include "quill/QuillDemoOverlayView.h"

#include "platform/ui/Touch.h"

namespace quill {

QuillDemoOverlayView::QuillDemoOverlayView(const pf::Rect& frame) : pf::View(frame) { setUserInteractionEnabled(true); }

std::shared_ptr<QuillTouchLayer> QuillDemoOverlayView::layerForTouch(const pf::Touch& touch) const {
    const auto found = touchVisualizationLayers_.find(touch.identifier());
    return found == touchVisualizationLayers_.end() ? nullptr : found->second;
}

void QuillDemoOverlayView::didMoveToSuperview() {
    pf::View::didMoveToSuperview();
    if (!recognizer_) {
        recognizer_ = QuillDemoTouchGestureRecognizer::create();
        // The recognizer holds this delegate weakly, so the view can own the recognizer without a
        // reference cycle.
        recognizer_->setDemoDotDelegate(sharedAs<QuillDemoOverlayView>());
    }
    // The recognizer follows the view: it leaves its old holder first, and without a new superview
    // it stays detached.
    if (auto holder = recognizer_->view()) holder->removeGestureRecognizer(recognizer_);
    if (auto parent = superview()) parent->addGestureRecognizer(recognizer_);
}

void QuillDemoOverlayView::demoDotGestureRecognizerTouchesBegan(QuillDemoTouchGestureRecognizer&,
                                                                const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        auto layer = QuillTouchLayer::touchLayerWithTouch(touch, sharedAs<pf::View>());
        overlayLayer_->addSublayer(layer);
        // The move empties the local pointer, so this comes after addSublayer.
        touchVisualizationLayers_[touch->identifier()] = std::move(layer);
    }
}

void QuillDemoOverlayView::demoDotGestureRecognizerTouchesMoved(QuillDemoTouchGestureRecognizer&,
                                                                const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        // A touch with no layer is passed over.
        if (auto layer = layerForTouch(*touch)) layer->setTouch(touch);
    }
}

void QuillDemoOverlayView::removeLayers(const pf::TouchSet& touches) {
    for (const auto& touch : touches) {
        const auto found = touchVisualizationLayers_.find(touch->identifier());
        if (found == touchVisualizationLayers_.end()) continue;
        // Detached before the erase, which invalidates the iterator.
        found->second->removeFromSuperlayer();
        touchVisualizationLayers_.erase(found);
    }
}

void QuillDemoOverlayView::demoDotGestureRecognizerTouchesEnded(QuillDemoTouchGestureRecognizer&,
                                                                const pf::TouchSet& touches) {
    removeLayers(touches);
}

void QuillDemoOverlayView::demoDotGestureRecognizerTouchesCancelled(QuillDemoTouchGestureRecognizer&,
                                                                    const pf::TouchSet& touches) {
    removeLayers(touches);
}

}  // namespace quill
