#pragma once
// The main screen's role towards the protocol handler. Every call is optional: the default
// bodies do nothing, so a delegate overrides only what it shows. The handler holds its
// delegate weakly and calls it on the main thread.

#include <string>
#include <vector>

#include "platform/image/Image.h"
#include "platform/values/Value.h"

namespace trevlin {

class ProtocolHandlerDelegate {
public:
    virtual ~ProtocolHandlerDelegate() = default;

    // A short text to float over the trackpad (a key's name, "Vol Up"); may be empty.
    virtual void gotStatusMessage(const std::string& message) { (void)message; }
    // The server's hot key names were stored (the handler's getCustomHotkeys()).
    virtual void gotHotkeys() {}
    // The server's volume changed after its first report (the handler's audioVolume()).
    virtual void gotAudioVolumeChange() {}
    // true when the password prompt opens, false a second after it closed.
    virtual void startShowView(bool show) { (void)show; }

    // --- Application list, windows and icons ------------------------------------------------
    // The new foreground application and its 16 x 16 icon from the dock (null when none).
    virtual void gotApplicationChangeForApp(const std::string& name, const pf::ImagePtr& icon) {
        (void)name;
        (void)icon;
    }
    // The managed programs: dictionaries with "NAME" and "DESCRIPTION" texts.
    virtual void gotManagedProgramList(const std::vector<pf::Dictionary>& programs) { (void)programs; }
};

} // namespace trevlin
