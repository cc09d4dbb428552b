#pragma once
// How the hub gets the surfaces other parts of the app build. Each factory is called at most
// once per surface (on first need) with the hub's roles and the connection objects; the hub
// owns what it returns. The settings screen is the exception: it is made at each opening. An empty factory (or a null answer) means that surface is not there:
// showing it does nothing and the hub logs that once.

#include <functional>
#include <memory>
#include <string>

#include "Classes/roles/FileBrowserSurface.h"
#include "Classes/roles/FunctionKeysSurface.h"
#include "Classes/roles/ModalSurface.h"
#include "Classes/roles/ModalSurfaceHosts.h"
#include "Classes/roles/ModuleHolder.h"
#include "Classes/shell/BatteryGauge.h"
#include "Classes/shell/KeyboardToolbar.h"
#include "Classes/shell/MotionPointerSurface.h"
#include "Classes/shell/NumberPadSurface.h"
#include "Classes/shell/PreferencesSurface.h"
#include "Classes/shell/TypingSurface.h"
#include "Classes/shell/VolumeSurface.h"

namespace pf {
class Label;
class TextField;
}

namespace trevlin {

class Client;
class CorvaneProtocolHandler;

struct HubSurfaceFactories {
    using Handler = std::shared_ptr<CorvaneProtocolHandler>;

    std::function<std::shared_ptr<KeyboardToolbar>(std::weak_ptr<KeyboardToolbarHost>)> keyboardToolbar;
    // The hidden text field and the typed-text label belong to the hub.
    std::function<std::shared_ptr<TypingSurface>(std::shared_ptr<pf::TextField>, std::shared_ptr<pf::Label>,
                                                 Handler, std::weak_ptr<TypingHost>)>
        typing;
    std::function<std::shared_ptr<NumberPadSurface>(std::weak_ptr<KeyBarDelegate>, Handler)> numberPad;
    std::function<std::shared_ptr<FunctionKeysSurface>(std::weak_ptr<KeyBarDelegate>, Handler)> functionKeys;
    std::function<std::shared_ptr<ModuleHolder>(std::weak_ptr<ModuleHolderDelegate>, Handler)> moduleHolder;
    std::function<std::shared_ptr<MotionPointerSurface>(std::weak_ptr<MotionPointerHost>, Handler)> motionPointer;
    std::function<std::shared_ptr<VolumeSurface>(std::weak_ptr<VolumeHost>, Handler)> volume;
    std::function<std::shared_ptr<BatteryGauge>()> batteryGauge;
    std::function<std::shared_ptr<ModalSurface>(std::weak_ptr<TabletHost>, Handler)> tablet;
    std::function<std::shared_ptr<FileBrowserSurface>(std::weak_ptr<FileBrowserHost>, Handler)> fileBrowser;
    std::function<std::shared_ptr<PreferencesSurface>(std::weak_ptr<PreferencesHost>, Handler,
                                                      std::shared_ptr<Client>)>
        preferences;
    std::function<std::shared_ptr<ModalSurface>(std::weak_ptr<NewsHost>, const std::string& url)> news;
};

} // namespace trevlin
