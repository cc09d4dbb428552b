#pragma once
// The hub's view of the settings screen: presented modally; its server list is reloaded
// when the client's search finds or loses servers. Main thread only.

#include "Classes/roles/ModalSurface.h"

namespace trevlin {

class PreferencesSurface : public ModalSurface {
public:
    virtual void reloadServerTable() = 0;
};

} // namespace trevlin
