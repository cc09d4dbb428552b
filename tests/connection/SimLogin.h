#pragma once
// A Client made as the app makes it, pointed at the desktop simulator over TCP and logged in,
// wired to `handler` both ways. It asks no questions: an alert would be a fault the records
// show. For fixtures that drive a surface against the simulator.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Classes/connection/AlertPresenter.h"
#include "Classes/connection/Client.h"
#include "Classes/connection/ClientSettings.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {

class SilentPresenter final : public AlertPresenter {
public:
    AlertId present(const AlertRequest&, Answer) override { return ++last_; }
    void dismiss(AlertId) override {}

private:
    AlertId last_ = 0;
};

inline std::shared_ptr<Client> loggedInClient(const pf::test::DesktopSim& sim,
                                              const std::shared_ptr<CorvaneProtocolHandler>& handler) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setBool(false, ClientSettings::kAutoWakeServerOn);
    defaults.setObject("127.0.0.1", ClientSettings::kUseIP);
    defaults.setObject(std::to_string(sim.tcpPort()), ClientSettings::kUsePort);
    Client::Environment env;
    env.deviceIdentity = [] { return Client::DeviceIdentity{"6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Pad", "17.0"}; };
    env.alertPresenter = std::make_shared<SilentPresenter>();
    env.openURL = [](const std::string&) {};
    env.localWiFiReachable = [] { return true; };
    auto client = Client::create(std::move(env));
    handler->setClient(client);
    client->setProtocolHandler(handler);
    client->connectToServer();
    EXPECT_TRUE(pf::test::pumpUntil([&] { return client->isConnected(); })) << "no login at the simulator";
    return client;
}

} // namespace trevlin::test
