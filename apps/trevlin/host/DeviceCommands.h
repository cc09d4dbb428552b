#pragma once
// The host's commands for what happens to the phone around the app: "call
// incoming|dialing|connected|ended" plays the phone network (incoming and dialing begin a
// call, connected and ended go to the call last begun and not ended yet), "background" and
// "foreground" are the home button and the app's icon, "shortcut TYPE" a home-screen quick
// action (MediaMode, WebMode, PresentationMode, TabletMode). Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "apps/host/ScriptRunner.h"
#include "platform/device/Telephony.h"

namespace trevlin::host {

class DeviceCommands final {
public:
    using Outcome = ScriptRunner::CommandResult;

    // How long "call" waits for the app to have heard its event.
    static constexpr double kCallHeardLimit = 10;

    DeviceCommands();
    ~DeviceCommands();
    DeviceCommands(const DeviceCommands&) = delete;
    DeviceCommands& operator=(const DeviceCommands&) = delete;

    // Adds "call", "background", "foreground" and "shortcut" to `runner`, which must not
    // outlive this.
    void install(ScriptRunner& runner);

private:
    Outcome call(const std::string& state);
    static Outcome background(const std::string& rest);
    static Outcome foreground(const std::string& rest);
    static Outcome shortcut(const std::string& type);

    // Made after the app's own centre, so it hears each event just after the app has.
    pf::CallCenter listener_;
    // Events this listener has passed to the main queue, counted there.
    std::shared_ptr<unsigned> heard_ = std::make_shared<unsigned>(0);
    unsigned injected_ = 0;
    // The calls begun and not ended, the last begun at the back.
    std::vector<std::string> calls_;
};

} // namespace trevlin::host
