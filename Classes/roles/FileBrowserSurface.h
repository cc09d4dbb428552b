#pragma once
// The hub's view of the file browser: presented modally and made the handler's file-browser
// delegate while it is up. Main thread only.

#include <memory>

#include "Classes/connection/FileBrowserDelegate.h"
#include "Classes/roles/ModalSurface.h"

namespace trevlin {

class FileBrowserSurface : public ModalSurface {
public:
    virtual std::shared_ptr<FileBrowserDelegate> fileBrowserDelegate() = 0;
};

} // namespace trevlin
