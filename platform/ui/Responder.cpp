/*
 * Passes unhandled touch and motion events to the next responder until one overrides the handler
 * or the chain ends in null, where the event is dropped. It also moves first-responder status
 * between objects; the application holds that single slot, and the methods here compare it with
 * this.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Application.h"

namespace pf {

void Responder::touchesBegan(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}
[[gnu::hot]] void Responder::touchesMoved(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}
void Responder::motionBegan(EventSubtype motion, const Event& event) {
    if (auto next = nextResponder()) next->motionBegan(motion, event);
}
void Responder::motionEnded(EventSubtype motion, const Event& event) {
    if (auto next = nextResponder()) next->motionEnded(motion, event);
}
void Responder::motionCancelled(EventSubtype motion, const Event& event) {
    if (auto next = nextResponder()) next->motionCancelled(motion, event);
}

bool Responder::becomeFirstResponder() {
    auto& app = Application::shared();
    auto current = app.firstResponder();
    // Already being first succeeds before canBecomeFirstResponder is asked.
    if (current.get() == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // Asked last, so that the current one is not made to resign for a responder that cannot take
    // over.
    if (current && !current->resignFirstResponder()) return false;
    // A weak reference: being first does not keep a responder alive.
    app.firstResponder_ = weak_from_this();
    return true;
}

bool Responder::resignFirstResponder() {
    auto& app = Application::shared();
    // Having nothing to give up counts as success, and another responder's status is left
    // untouched.
    if (app.firstResponder().get() != this) return true;
    if (!canResignFirstResponder()) return false;
    app.firstResponder_.reset();
    return true;
}

bool Responder::isFirstResponder() const { return Application::shared().firstResponder().get() == this; }

} // namespace pf
