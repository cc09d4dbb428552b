#pragma once
// The module holder's role towards the protocol handler: the server's mode switches, its
// custom media keys and its output devices. Only setCustomMediaKeys() must be implemented;
// the other calls default to doing nothing. Held weakly by the handler; main thread only.

#include <string>
#include <vector>

namespace trevlin {

class ModuleDelegate {
public:
    virtual ~ModuleDelegate() = default;

    virtual void setToMediaMode() {}
    virtual void setToWebMode() {}
    virtual void setToPresentationMode() {}
    // Any mode other than media, web or presentation.
    virtual void setToAppLauncherMode() {}
    // The names of the server's custom media keys, possibly none.
    virtual void setCustomMediaKeys(const std::vector<std::string>& keys) = 0;
    // One entry per output device: its sub-fields in the server's order.
    virtual void gotOutputDeviceList(const std::vector<std::vector<std::string>>& devices) { (void)devices; }
};

} // namespace trevlin
