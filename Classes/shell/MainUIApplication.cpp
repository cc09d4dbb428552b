/*
 * Forwards sendEvent to the base pf::Application, which does the actual delivery.
 */
#include "Classes/shell/MainUIApplication.h"

namespace trevlin {

void MainUIApplication::sendEvent(const pf::Event& event) { pf::Application::sendEvent(event); }

} // namespace trevlin
