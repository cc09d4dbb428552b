#pragma once
// A protocol handler wired to a real Client (not connected) and to recording fakes for all
// six delegate roles, in a fresh home and a fresh headless application, under a manual
// clock. Unit tests feed records to processCommand() and read what the handler sent through
// a recording sender; tests against the simulator take the sender away (sendToClient()) so
// that records go out through the Client.
//
// Records in tables are written in the tests' record notation (tests/support/RecordNotation.h).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "tests/connection/ClientFakes.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {

using pf::test::notation::readable;
using pf::test::notation::wire;

class RecordingSender final : public RecordSender {
public:
    void sendData(const std::string& record) override { sent.push_back(readable(record)); }
    void sendRealtimeData(const std::string& record) override { sent.push_back("realtime " + readable(record)); }
    std::vector<std::string> sent;
};

class HandlerFixture : public testing::Test {
protected:
    void SetUp() override {
        pf::Application::setShared(std::make_shared<pf::Application>());
        pf::UserDefaults::standardUserDefaults().setBool(false, ClientSettings::kAutoWakeServerOn);
        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{"6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Phone", "17.0"}; };
        env.alertPresenter = presenter;
        env.localWiFiReachable = [] { return true; };
        client = Client::create(std::move(env));
        client->setProtocolHandler(handler);
        handler->setClient(client);
        handler->setRecordSender(sender);
        delegates.attach(*handler);
    }
    void TearDown() override { pf::Application::setShared(nullptr); }

    void receive(std::string_view record) { handler->processCommand(wire(record)); }
    void sendToClient() { handler->setRecordSender(client); }

    static pf::UserDefaults defaults() { return pf::UserDefaults::standardUserDefaults(); }
    static pf::UserDefaults group() { return pf::UserDefaults(pf::UserDefaults::kAppGroupSuiteName); }
    static const std::vector<std::shared_ptr<pf::AlertView>>& alerts() { return pf::Application::shared().visibleAlerts(); }
    // Title and message of every alert on screen, oldest first.
    static std::vector<std::string> alertTexts() {
        std::vector<std::string> texts;
        for (const auto& a : alerts()) texts.push_back(a->title() + " | " + a->message());
        return texts;
    }
    // Runs what is due on the main loop, without waiting.
    static void drainMainLoop() {
        while (pf::RunLoop::main().runOnce()) {
        }
    }
    void advance(double seconds) {
        clock.advance(seconds);
        drainMainLoop();
    }

    pf::test::TempHome home;
    pf::ManualClock clock;
    CallLog log;
    HandlerDelegates delegates{log};
    std::shared_ptr<FakeAlertPresenter> presenter = std::make_shared<FakeAlertPresenter>();
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<Client> client;
};

} // namespace trevlin::test
