#pragma once
// One window of a desktop application, as the dock's window list shows it: the window's
// title under "Title" and the server's window identifier under "ID", both texts, built by
// the protocol handler from one "APPWINDOWLIST" item. A plain value.

#include <string>

#include "platform/values/Value.h"

namespace trevlin {

struct AppWindowEntry final {
    static constexpr const char* kTitle = "Title";
    static constexpr const char* kID = "ID";

    std::string title;
    std::string identifier;

    // {"Title": title, "ID": identifier}, for storing.
    pf::Dictionary dictionary() const { return {{kTitle, title}, {kID, identifier}}; }
    bool operator==(const AppWindowEntry&) const = default;
};

} // namespace trevlin
