#pragma once
// The card view of the image alert: a plain view that holds the picture, the title and the
// two buttons. It draws nothing of its own. Main thread only.

#include "platform/ui/View.h"

namespace trevlin {

class UIAlertImageView final : public pf::View {
public:
    explicit UIAlertImageView(pf::Rect frame = {}) : View(frame) {}
};

} // namespace trevlin
