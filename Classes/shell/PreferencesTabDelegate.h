#pragma once
// What a tab of the settings screen asks of the screen that holds it: its Done button was
// tapped (the holder saves every tab and closes). Held weakly; main thread only.

namespace trevlin {

class PreferencesTabDelegate {
public:
    virtual ~PreferencesTabDelegate() = default;
    virtual void doneClicked() = 0;
};

} // namespace trevlin
