#pragma once
// The roles between the settings container and its tabs (server, options, support): a tab
// tells the container when its Done was tapped or a server was chosen; the container hands
// each tab itself as delegate and the protocol handler, and asks each to save. Delegates and
// the handler are not owned. Main thread only.

#include <memory>

namespace trevlin {

class CorvaneProtocolHandler;

class PreferencesTabDelegate {
public:
    virtual ~PreferencesTabDelegate() = default;
    // A tab's Done: every tab saves and the settings close, ending the server search.
    virtual void doneClicked() = 0;
    // A server was chosen: the settings close and the search goes on to connect.
    virtual void selectedServer() = 0;
};

class PreferencesTab {
public:
    virtual ~PreferencesTab() = default;
    virtual void setDelegate(std::weak_ptr<PreferencesTabDelegate> delegate) = 0;
    virtual void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> /*handler*/) {}
    // Writes what the tab shows to the standard user defaults.
    virtual void saveSettings() {}
};

} // namespace trevlin
