/*
 * Links layers both ways, detaching a layer from its old parent before it joins a new one.
 */
#include "platform/ui/ShapeLayer.h"

#include <algorithm>

namespace pf {

void ShapeLayer::addSublayer(const std::shared_ptr<ShapeLayer>& layer) {
    layer->removeFromSuperlayer();
    layer->superlayer_ = weak_from_this();
    sublayers_.push_back(layer);
}

void ShapeLayer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    // This may drop the layer's last owner, so no member may be used afterwards.
    std::erase_if(parent->sublayers_, [this](const auto& l) { return l.get() == this; });
}

} // namespace pf
