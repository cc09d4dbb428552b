/*
 * Asks the main bundle on each call; version() returns its build, while shortVersion() returns its
 * version.
 */
#include "Classes/shell/AppBundle.h"

#include "platform/device/Bundle.h"

namespace trevlin {

std::string AppBundle::name() { return pf::Bundle::mainBundle()->displayName(); }

std::string AppBundle::version() { return pf::Bundle::mainBundle()->build(); }

std::string AppBundle::shortVersion() { return pf::Bundle::mainBundle()->version(); }

} // namespace trevlin
