#pragma once
// The main screen's role towards the protocol handler. Every call is optional: the default
// bodies do nothing, so a delegate overrides only what it shows. The handler holds its
// delegate weakly and calls it on the main thread.

#include <string>

namespace trevlin {

class ProtocolHandlerDelegate {
public:
    virtual ~ProtocolHandlerDelegate() = default;

    // A short text to float over the trackpad (a key's name, "Vol Up"); may be empty.
    virtual void gotStatusMessage(const std::string& message) { (void)message; }
};

} // namespace trevlin
