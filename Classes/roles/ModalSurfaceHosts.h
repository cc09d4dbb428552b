#pragma once
// What the modally presented surfaces ask of the hub when they close. The hub implements
// all of them; surfaces hold it weakly and call on the main thread.

namespace trevlin {

class TabletHost {
public:
    virtual ~TabletHost() = default;
    // The tablet's close button.
    virtual void setTabletHidden() = 0;
};

class FileBrowserHost {
public:
    virtual ~FileBrowserHost() = default;
    virtual void closeFileBrowser() = 0;
};

class PreferencesHost {
public:
    virtual ~PreferencesHost() = default;
    // `stopSearching`: the client's server search ends too.
    virtual void hidePrefView(bool stopSearching) = 0;
};

class NewsHost {
public:
    virtual ~NewsHost() = default;
    virtual void newsViewDidClose() = 0;
};

} // namespace trevlin
