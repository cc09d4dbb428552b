#pragma once
// The main screen's role towards the protocol handler. Every call is optional: the default
// bodies do nothing, so a delegate overrides only what it shows. The handler holds its
// delegate weakly and calls it on the main thread.

#include <string>

#include "platform/Image.h"

namespace trevlin {

class ProtocolHandlerDelegate {
public:
    virtual ~ProtocolHandlerDelegate() = default;

    // A short text to float over the trackpad (a key's name, "Vol Up"); may be empty.
    virtual void gotStatusMessage(const std::string& message) { (void)message; }
    // The server's hot key names were stored (the handler's getCustomHotkeys()).
    virtual void gotHotkeys() {}
    // The computer's foreground application changed; its 16 x 16 icon, or null.
    virtual void gotApplicationChangeForApp(const std::string& name, const pf::ImagePtr& icon) {
        (void)name;
        (void)icon;
    }
    // The server's volume changed after its first report (the handler's audioVolume()).
    virtual void gotAudioVolumeChange() {}
    // true when the password prompt opens, false a second after it closed.
    virtual void startShowView(bool show) { (void)show; }
};

} // namespace trevlin
