/*
 * Passes the four touch phases on to the delegate untouched and without calling the base class,
 * and drops them when the delegate is gone.
 */
#include "Classes/modules/TabletView.h"

#include "Classes/connection/CorvaneProtocolHandler.h"

namespace trevlin {

void TabletView::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    if (auto delegate = delegate_.lock()) delegate->tabletTouchesBegan(touches, event);
}

void TabletView::touchesMoved(const pf::TouchSet& touches, const pf::Event& event) {
    if (auto delegate = delegate_.lock()) delegate->tabletTouchesMoved(touches, event);
}

void TabletView::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    if (auto delegate = delegate_.lock()) delegate->tabletTouchesEnded(touches, event);
}

void TabletView::touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) {
    if (auto delegate = delegate_.lock()) delegate->tabletTouchesCancelled(touches, event);
}

void TabletView::mouseDown(bool down) {
    if (auto handler = handler_.lock()) handler->sendMouseClickDown(down, true, "");
    // Recorded even when no handler is left to send it, so isLeftMouseDown() tells the state last
    // asked for, not one the computer has confirmed.
    isLeftMouseDown_ = down;
}

} // namespace trevlin
