#pragma once
// The dock's role towards the protocol handler: the computer's applications. startLoading()
// must be implemented; the other calls are optional. Held weakly by the handler; main
// thread only.

#include <string>

#include "platform/Geometry.h"
#include "platform/Image.h"

namespace trevlin {

class AppLauncherDelegate {
public:
    virtual ~AppLauncherDelegate() = default;

    // A login succeeded: the application list is on its way.
    virtual void startLoading() = 0;
    // The computer's foreground application, by identifier and process id.
    virtual void setForegroundAppliction(const std::string& identifier, const std::string& pid) {
        (void)identifier;
        (void)pid;
    }
    // The application's icon scaled to `size`, or null when the dock has none.
    virtual pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) {
        (void)name;
        (void)size;
        return nullptr;
    }
};

} // namespace trevlin
