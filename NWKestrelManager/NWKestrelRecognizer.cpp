/*
 * Passes the touches of a view on to the pen engine's classifier while the view keeps receiving
 * them. Each touch callback runs the base class first and then classify(), which treats the four
 * alike because the classifier reads the phase from the touch itself.
 */
#include "NWKestrelManager/NWKestrelRecognizer.h"

#include "NWKestrelManager/NWKestrelPenConnectionManager.h"

namespace kestrel {

NWKestrelRecognizer::NWKestrelRecognizer() {
    setCancelsTouchesInView(false);
    setDelaysTouchesBegan(false);
    setDelaysTouchesEnded(false);
}

void NWKestrelRecognizer::classify(const pf::TouchSet& touches, const pf::Event& event) const {
    // The engine is held weakly; once it is gone, touches are dropped here.
    if (const auto engine = connectionManager()) engine->touchClassifier().processTouches(touches, event);
}

void NWKestrelRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    classify(touches, event);
}

void NWKestrelRecognizer::touchesMoved(const pf::TouchSet& touches, const pf::Event& event) {
    GestureRecognizer::touchesMoved(touches, event);
    classify(touches, event);
}

void NWKestrelRecognizer::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    classify(touches, event);
}

void NWKestrelRecognizer::touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
    classify(touches, event);
}

} // namespace kestrel
