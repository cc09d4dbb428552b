#pragma once
// The base of everything that takes part in event handling (views, view controllers, the
// application): touch and motion handlers and first-responder status.
//
// The default touch and motion handlers pass the call on to nextResponder(), so a subclass
// that overrides only some of them still lets the others travel up the chain (view → its
// view controller or superview → ... → window → application).
//
// Responders live in std::shared_ptr (they use shared_from_this); sharedAs<T>() hands out a
// typed pointer to self. Main thread only.

#include <memory>
#include <vector>

namespace pf {

class Event;
class Touch;
class View;

using TouchSet = std::vector<std::shared_ptr<Touch>>;

enum class EventSubtype { None, MotionShake };

class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;

    // Who receives what this responder does not handle; null at the end of the chain.
    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);

    virtual void motionBegan(EventSubtype motion, const Event& event);
    virtual void motionEnded(EventSubtype motion, const Event& event);
    virtual void motionCancelled(EventSubtype motion, const Event& event);

    // There is one first responder per application: the one that receives typed text and
    // motion events. becomeFirstResponder() asks the current one to resign first and fails
    // (returns false) when it refuses or when canBecomeFirstResponder() says no.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // A view shown above the keyboard while this responder is first; none by default.
    virtual std::shared_ptr<View> inputAccessoryView() const { return nullptr; }

    template <class T>
    std::shared_ptr<T> sharedAs() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T>
    std::shared_ptr<const T> sharedAs() const {
        return std::static_pointer_cast<const T>(shared_from_this());
    }
};

} // namespace pf
