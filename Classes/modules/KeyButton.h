#pragma once
// The key button the remote key views build alike: labelled and titled with its text,
// touch-down asks the owner to highlight it, touch-up-inside runs the owner's action.
// Given an `endHighlight`, the highlight also follows the finger: back when it slides back
// onto the key, gone when it slides off, lifts elsewhere or is taken away.
// The button holds its owner weakly (the owner holds its buttons) and files its actions
// under the owner, so the owner can remove them. Main thread only.

#include <memory>
#include <string>
#include <utility>

#include "platform/ui/Button.h"

namespace trevlin {

// `buttonDown` and `endHighlight` may be private members: its address is taken by the owner itself.
// `onClick(Owner&)` runs only while the owner is alive.
template <class Owner, class OnClick>
std::shared_ptr<pf::Button> makeKeyButton(const std::string& label, const std::shared_ptr<Owner>& owner,
                                          void (Owner::*buttonDown)(const std::shared_ptr<pf::Button>&),
                                          OnClick onClick) {
    auto button = std::make_shared<pf::Button>();
    button->setAccessibilityLabel(label);
    button->setTitle(label);
    const std::weak_ptr<Owner> weak = owner;
    const std::weak_ptr<pf::Button> weakButton = button;
    button->addAction(
        [weak, weakButton, buttonDown] {
            const auto self = weak.lock();
            const auto b = weakButton.lock();
            if (self && b) ((*self).*buttonDown)(b);
        },
        pf::ControlEventTouchDown, owner.get());
    button->addAction(
        [weak, onClick = std::move(onClick)] {
            if (const auto self = weak.lock()) onClick(*self);
        },
        pf::ControlEventTouchUpInside, owner.get());
    return button;
}

// Makes the owner's highlight of `button` follow the finger, as above.
template <class Owner>
void highlightFollowsTouch(const std::shared_ptr<pf::Button>& button, const std::shared_ptr<Owner>& owner,
                           void (Owner::*buttonDown)(const std::shared_ptr<pf::Button>&),
                           void (Owner::*endHighlight)()) {
    const std::weak_ptr<Owner> weak = owner;
    const std::weak_ptr<pf::Button> weakButton = button;
    button->addAction(
        [weak, weakButton, buttonDown] {
            const auto self = weak.lock();
            const auto b = weakButton.lock();
            if (self && b) ((*self).*buttonDown)(b);
        },
        pf::ControlEventTouchDragEnter, owner.get());
    button->addAction(
        [weak, endHighlight] {
            if (const auto self = weak.lock()) ((*self).*endHighlight)();
        },
        pf::ControlEventTouchDragExit | pf::ControlEventTouchUpOutside | pf::ControlEventTouchCancel, owner.get());
}

template <class Owner, class OnClick>
std::shared_ptr<pf::Button> makeKeyButton(const std::string& label, const std::shared_ptr<Owner>& owner,
                                          void (Owner::*buttonDown)(const std::shared_ptr<pf::Button>&),
                                          void (Owner::*endHighlight)(), OnClick onClick) {
    auto button = makeKeyButton(label, owner, buttonDown, std::move(onClick));
    highlightFollowsTouch(button, owner, buttonDown, endHighlight);
    return button;
}

} // namespace trevlin
