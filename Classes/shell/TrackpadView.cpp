// Least definitions of the trackpad's public face, so that the hub links before the real
// view arrives.
#include "Classes/shell/TrackpadView.h"

#include "Classes/connection/Client.h"

namespace trevlin {

std::shared_ptr<TrackpadView> TrackpadView::create(pf::Rect frame) {
    auto view = std::make_shared<TrackpadView>();
    view->setFrame(frame);
    return view;
}

void TrackpadView::setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler>, std::weak_ptr<Client>) {}
std::shared_ptr<Client> TrackpadView::getClient() const { return nullptr; }
void TrackpadView::setViewController(std::weak_ptr<TrackpadDelegate>) {}
void TrackpadView::setSamplingInterval(pf::TimeInterval) {}
void TrackpadView::setBottomViewHeight(double) {}
bool TrackpadView::isKeyboardControllerVisible() const { return false; }
void TrackpadView::setViewHorizontal(bool) {}
void TrackpadView::updatePrefsForView() {}
void TrackpadView::addToMainView(const std::shared_ptr<pf::View>& view) { addSubview(view); }
bool TrackpadView::isLeftMouseButtonDown() const { return false; }
bool TrackpadView::isRightMouseButtonDown() const { return false; }

} // namespace trevlin
