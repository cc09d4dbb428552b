#pragma once
// The app's principal application class: every event passes through unchanged. It exists
// so that the app has one place to look at events before they are delivered.
// Main thread only.

#include "platform/ui/Application.h"

namespace trevlin {

class MainUIApplication final : public pf::Application {
public:
    void sendEvent(const pf::Event& event) override;
};

} // namespace trevlin
