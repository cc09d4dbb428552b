#pragma once
// The base of views that turn touches into actions (buttons, text fields): enabled,
// selected and highlighted states, and target-action per control event.
//
// Touch tracking: touch-down highlights and sends TouchDown (TouchDownRepeat for a repeated
// tap); moves send TouchDragInside/Outside (and Enter/Exit on crossing), counting as inside
// within kTouchSlop points around the bounds; lifting sends TouchUpInside or TouchUpOutside;
// a cancelled touch sends TouchCancel. A disabled control takes touches and does nothing.
// Targets are held weakly. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace pf {

enum ControlEvent : unsigned {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchDownRepeat = 1u << 1,
    ControlEventTouchDragInside = 1u << 2,
    ControlEventTouchDragOutside = 1u << 3,
    ControlEventTouchDragEnter = 1u << 4,
    ControlEventTouchDragExit = 1u << 5,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchUpOutside = 1u << 7,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventEditingDidBegin = 1u << 16,
    ControlEventEditingChanged = 1u << 17,
    ControlEventEditingDidEnd = 1u << 18,
    ControlEventEditingDidEndOnExit = 1u << 19,
    ControlEventAllTouchEvents = 0x0FFFu,
    ControlEventAllEditingEvents = 0x000F0000u,
    ControlEventAllEvents = 0xFFFFFFFFu,
};

// Flags; Normal is none of them.
enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1u << 0,
    ControlStateDisabled = 1u << 1,
    ControlStateSelected = 1u << 2,
};

enum class ControlContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ControlContentVerticalAlignment { Center, Top, Bottom, Fill };

class Control : public View {
public:
    static constexpr double kTouchSlop = 70;
    using Action = std::function<void(Control& sender)>;

    explicit Control(Rect frame = {});

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    unsigned state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }
    ControlContentHorizontalAlignment contentHorizontalAlignment() const { return horizontalAlignment_; }
    void setContentHorizontalAlignment(ControlContentHorizontalAlignment a) { horizontalAlignment_ = a; }
    ControlContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
    void setContentVerticalAlignment(ControlContentVerticalAlignment a) { verticalAlignment_ = a; }

    // `method` takes the sender as any control class (called only when it is one) or nothing.
    template <class T, class S>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(S&), unsigned events) {
        std::weak_ptr<T> weak = target;
        addAction(
            [weak, method](Control& sender) {
                auto alive = weak.lock();
                auto* typed = dynamic_cast<S*>(&sender);
                if (alive && typed) ((*alive).*method)(*typed);
            },
            events, target.get());
    }
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(), unsigned events) {
        std::weak_ptr<T> weak = target;
        addAction(
            [weak, method] {
                if (auto alive = weak.lock()) ((*alive).*method)();
            },
            events, target.get());
    }
    void addAction(Action action, unsigned events, const void* owner = nullptr);
    void addAction(const std::function<void()>& action, unsigned events, const void* owner = nullptr);
    // Removes `owner`'s actions for `events` (every owner when null).
    void removeTarget(const void* owner, unsigned events = ControlEventAllEvents);
    void sendActionsForControlEvents(unsigned events);

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

    std::string inspectionFlags() const override;

private:
    bool inside(const Touch& touch) const;

    struct Target {
        Action action;
        unsigned events;
        const void* owner;
    };
    std::vector<Target> targets_;
    ControlContentHorizontalAlignment horizontalAlignment_ = ControlContentHorizontalAlignment::Center;
    ControlContentVerticalAlignment verticalAlignment_ = ControlContentVerticalAlignment::Center;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
};

} // namespace pf
