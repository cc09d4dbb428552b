#pragma once
// The surfaces the shipped app plugs into the hub: the keyboard toolbar, typing through the
// hidden field, the number pad, the function keys, the module holder (media remote and
// now-playing panel), the motion pointer, the hardware volume buttons, the file browser,
// the settings screen, the battery gauge and the news screen. Surfaces not built yet stay
// empty (the hub shows nothing for them). Main thread only.

#include "Classes/shell/HubSurfaceFactories.h"

namespace trevlin {

HubSurfaceFactories standardSurfaces();

} // namespace trevlin
