#pragma once
// A part of the dock's role the handler looks for: the application list handed over with each
// key's first position, the keys being views into the entries' own, so that a dock keeping
// both files no key again. A dock without it is handed the list alone.

#include <vector>

#include "Classes/connection/AppListEntry.h"
#include "Classes/connection/KeyIndex.h"

namespace trevlin {

class IndexedAppListReceiver {
public:
    virtual ~IndexedAppListReceiver() = default;
    virtual void gotIndexedAppList(std::vector<AppListEntry>&& list, KeyIndex&& byKey) = 0;
};

} // namespace trevlin
