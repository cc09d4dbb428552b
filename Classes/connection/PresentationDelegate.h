#pragma once
// The presentation remote's role towards the protocol handler: the slide show's state as
// the server reports it. Held weakly by the handler (null while no remote is on screen);
// main thread only.

namespace trevlin {

class PresentationDelegate {
public:
    virtual ~PresentationDelegate() = default;
};

} // namespace trevlin
