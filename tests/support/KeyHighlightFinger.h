#pragma once
// One finger on a key, through the key's window: the ways it can leave the key, each step with
// whether the key's highlight shows after it, and a player that sends them as touches.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"

namespace pf::test {

enum class KeyStep { Down, Off, Back, Lift, Cancel };

struct KeyFingerCase {
    const char* name;
    std::vector<std::pair<KeyStep, bool>> steps;  // each with whether the highlight shows after it
    bool sends;                                   // only a lift on the key sends it
};

inline const std::vector<KeyFingerCase>& keyFingerCases() {
    static const std::vector<KeyFingerCase> cases = {
        {"slides off and lifts there", {{KeyStep::Down, true}, {KeyStep::Off, false}, {KeyStep::Lift, false}}, false},
        {"slides off and back",
         {{KeyStep::Down, true}, {KeyStep::Off, false}, {KeyStep::Back, true}, {KeyStep::Lift, false}},
         true},
        {"taken away by the system", {{KeyStep::Down, true}, {KeyStep::Cancel, false}}, false},
        {"taken away once off the key", {{KeyStep::Down, true}, {KeyStep::Off, false}, {KeyStep::Cancel, false}}, false},
    };
    return cases;
}

// Plays `c` with a new finger at `on`, sliding to `off` and back; after each step `shows` must
// say what the case expects.
inline void playKeyFinger(Application& app, const std::shared_ptr<Window>& window, Point on, Point off,
                          const KeyFingerCase& c, const std::function<bool()>& shows) {
    std::shared_ptr<Touch> finger;
    Point at = on;
    const auto send = [&](TouchPhase phase, Point to) {
        at = to;
        if (!finger) {
            finger = std::make_shared<Touch>(window, at, Clock::uptime());
        } else {
            finger->update(phase, at, Clock::uptime());
        }
        app.sendEvent(Event(EventType::Touches, EventSubtype::None, Clock::uptime(), {finger}));
    };
    for (const auto& [step, expected] : c.steps) {
        switch (step) {
        case KeyStep::Down: send(TouchPhase::Began, on); break;
        case KeyStep::Off: send(TouchPhase::Moved, off); break;
        case KeyStep::Back: send(TouchPhase::Moved, on); break;
        case KeyStep::Lift: send(TouchPhase::Ended, at); break;
        case KeyStep::Cancel: send(TouchPhase::Cancelled, at); break;
        }
        EXPECT_EQ(shows(), expected) << "after step " << static_cast<int>(step);
    }
}

} // namespace pf::test
