#pragma once
// The dock's role towards the protocol handler: the desktop's applications, their icons, the
// foreground application and an application's windows. The handler holds it weakly and
// calls it on the main thread only, icons included: they are decoded on a worker and handed
// over on the main queue, so the dock's icon table needs no lock. Calls with a default
// body are optional; startLoading() and gotAppIcon() are required.

#include <cstddef>
#include <string>
#include <vector>

#include "Classes/connection/AppListEntry.h"
#include "Classes/connection/AppWindowEntry.h"
#include "Classes/connection/KeyIndex.h"
#include "platform/values/Geometry.h"
#include "platform/image/Image.h"

namespace trevlin {

class AppLauncherDelegate {
public:
    // The most applications a list holds: the handler reads no more.
    static constexpr std::size_t kMaxApplications = 16384;
    // The largest an icon is drawn, in points (the dock's raised icon): a larger picture is
    // reduced to it, at the screen's scale, before it is handed over.
    static constexpr double kLargestIconPoints = 64.0;

    virtual ~AppLauncherDelegate() = default;

    // Every login: the list is about to be sent again.
    virtual void startLoading() = 0;

    // --- Application list, windows and icons ----------------------------------------------
    // The whole list, one entry per application key, in the server's order. Lent for the
    // call: copy what is kept.
    virtual void gotAppList(const std::vector<AppListEntry>& list) { (void)list; }
    // The same, handing the list over: a dock that keeps it takes it without a copy.
    virtual void gotAppList(std::vector<AppListEntry>&& list) {
        gotAppList(static_cast<const std::vector<AppListEntry>&>(list));
    }
    // The same with each key's first position in `list` (the keys viewing the entries' own
    // texts), for a dock that files its entries by key without hashing them again.
    virtual void gotIndexedAppList(std::vector<AppListEntry>&& list, KeyIndex&& byKey) {
        (void)byKey;
        gotAppList(std::move(list));
    }
    // One decoded icon. Type 0: a file manager ("Finder", "Windows Explorer"); 2: the folder
    // icon of the file-browser button; 1: any other application.
    virtual void gotAppIcon(const pf::ImagePtr& image, const std::string& name, const std::string& appKey,
                            int appType) = 0;
    // The computer's foreground application, by identifier and process id.
    virtual void setForegroundAppliction(const std::string& identifier, const std::string& pid) {
        (void)identifier;
        (void)pid;
    }
    // The windows of one application, to pick from; `appMode` says what a pick does
    // (1 switch, 2 hide, 4 close). False when no window list can be shown now.
    virtual bool showAppWindowListView(const std::vector<AppWindowEntry>& windows, int appMode) {
        (void)windows;
        (void)appMode;
        return false;
    }
    // The icon received for the application shown as `name`, at `size` points; null when none.
    virtual pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) {
        (void)name;
        (void)size;
        return nullptr;
    }
};

} // namespace trevlin
