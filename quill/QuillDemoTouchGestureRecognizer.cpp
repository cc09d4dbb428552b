/*
 * Tracks the identifiers of the touches that are down, derives the gesture state from them and
 * forwards each touch set to the delegate. State and set are updated before the delegate is
 * called, so a delegate that asks the recognizer sees the values after the event. If the delegate
 * is gone, tracking goes on without it.
 */
#include "quill/QuillDemoTouchGestureRecognizer.h"

#include "platform/ui/Touch.h"

namespace quill {

std::shared_ptr<QuillDemoTouchGestureRecognizer> QuillDemoTouchGestureRecognizer::create() {
    auto recognizer = std::make_shared<QuillDemoTouchGestureRecognizer>(Key{});
    // The recognizer answers its own delegate questions. This needs the shared pointer, which does
    // not exist yet inside the constructor.
    recognizer->setDelegate(recognizer);
    return recognizer;
}

QuillDemoTouchGestureRecognizer::QuillDemoTouchGestureRecognizer(Key) {
    setDelaysTouchesBegan(false);
    setDelaysTouchesEnded(false);
    setCancelsTouchesInView(false);
}

void QuillDemoTouchGestureRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event&) {
    for (const auto& touch : touches) activeTouches_.insert(touch->identifier());
    // Only the first touch begins the gesture; a further finger is a change to the one in
    // progress.
    setState(state() == State::Possible ? State::Began : State::Changed);
    if (auto delegate = demoDotDelegate_.lock()) delegate->demoDotGestureRecognizerTouchesBegan(*this, touches);
}

void QuillDemoTouchGestureRecognizer::touchesMoved(const pf::TouchSet& touches, const pf::Event&) {
    setState(State::Changed);
    if (auto delegate = demoDotDelegate_.lock()) delegate->demoDotGestureRecognizerTouchesMoved(*this, touches);
}

// Shared by lifts and cancellations. With two fingers down, the first to go leaves one identifier
// and the state as it was; the second empties the set and ends the gesture.
void QuillDemoTouchGestureRecognizer::release(const pf::TouchSet& touches) {
    for (const auto& touch : touches) activeTouches_.erase(touch->identifier());
    if (activeTouches_.empty()) setState(State::Ended);
}

void QuillDemoTouchGestureRecognizer::touchesEnded(const pf::TouchSet& touches, const pf::Event&) {
    release(touches);
    if (auto delegate = demoDotDelegate_.lock()) delegate->demoDotGestureRecognizerTouchesEnded(*this, touches);
}

void QuillDemoTouchGestureRecognizer::touchesCancelled(const pf::TouchSet& touches, const pf::Event&) {
    release(touches);
    if (auto delegate = demoDotDelegate_.lock()) delegate->demoDotGestureRecognizerTouchesCancelled(*this, touches);
}

}  // namespace quill
