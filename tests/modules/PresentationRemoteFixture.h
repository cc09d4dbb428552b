#pragma once
// The full remote fed by the real protocol handler as the module holder wires it, under the
// manual clock. record() hands the handler a record as the server writes it: the fields
// joined by the field separator.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/PresentationKeysViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/RecordNotation.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {

class PresentationRemoteFixture : public testing::Test {
protected:
    PresentationRemoteFixture() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        handler->setClient(client);
        handler->setPresentationDelegate(remote);
    }
    ~PresentationRemoteFixture() override {
        remote->deactivateView();
        remote.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    void record(std::initializer_list<std::string> fields) {
        handler->processCommand(pf::test::notation::onTheWire(fields));
    }

    pf::test::TempHome home;
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<Client> client = Client::create({});
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<PresentationKeysViewController> remote = PresentationKeysViewController::create({}, handler);
};

} // namespace trevlin::test
