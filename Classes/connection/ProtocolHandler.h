#pragma once
// The role the protocol handler (CorvaneProtocolHandler) plays for the Client: it is handed
// every inbound record, and told whenever the logged-in state changes. The Client does not
// own it. Calls come on the main thread; a handler may call back into the Client (set the
// server name, log out, connect again) from inside either call.

#include <string>

namespace trevlin {

class ProtocolHandler {
public:
    virtual ~ProtocolHandler() = default;

    // One record's text, fields separated by 0x1E, without its 0x04.
    virtual void processCommand(const std::string& text) = 0;
    virtual void setConnected(bool connected) = 0;
};

} // namespace trevlin
