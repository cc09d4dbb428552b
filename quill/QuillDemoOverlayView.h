#pragma once
// A see-through view that marks every finger and pen on its superview with a ring and an
// icon of how the palm rejector classified it (QuillTouchLayer). It never takes touches
// itself: a recognizer it puts on its superview collects them. A demonstration aid for hosts;
// main thread only.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/View.h"
#include "quill/QuillDemoTouchGestureRecognizer.h"
#include "quill/QuillTouchLayer.h"

namespace quill {

class QuillDemoOverlayView final : public pf::View, public QuillDemoTouchGestureRecognizerDelegate {
public:
    explicit QuillDemoOverlayView(const pf::Rect& frame);

    // The marks, one per touch down.
    const std::shared_ptr<pf::ShapeLayer>& overlayLayer() const { return overlayLayer_; }
    std::shared_ptr<QuillTouchLayer> layerForTouch(const pf::Touch& touch) const;
    const std::shared_ptr<QuillDemoTouchGestureRecognizer>& demoDotGestureRecognizer() const { return recognizer_; }

    std::shared_ptr<pf::View> hitTest(pf::Point, const pf::Event*) override { return nullptr; }
    bool pointInside(pf::Point, const pf::Event*) const override { return false; }
    void didMoveToSuperview() override;

    void demoDotGestureRecognizerTouchesBegan(QuillDemoTouchGestureRecognizer&, const pf::TouchSet& touches) override;
    void demoDotGestureRecognizerTouchesMoved(QuillDemoTouchGestureRecognizer&, const pf::TouchSet& touches) override;
    void demoDotGestureRecognizerTouchesEnded(QuillDemoTouchGestureRecognizer&, const pf::TouchSet& touches) override;
    void demoDotGestureRecognizerTouchesCancelled(QuillDemoTouchGestureRecognizer&, const pf::TouchSet& touches) override;

private:
    void removeLayers(const pf::TouchSet& touches);

    std::shared_ptr<pf::ShapeLayer> overlayLayer_ = std::make_shared<pf::ShapeLayer>();
    std::shared_ptr<QuillDemoTouchGestureRecognizer> recognizer_;
    std::unordered_map<std::uint64_t, std::shared_ptr<QuillTouchLayer>> touchVisualizationLayers_;
};

}  // namespace quill
