#pragma once
// A widget command client in a fresh home under a manual clock, with a recording display,
// a scripted DNS-SD finder and the Wi-Fi status the test sets; helpers to write what the
// app leaves in the shared store and the keychain, and to log in against a loopback peer.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "tests/support/TempHome.h"
#include "tests/widget/WidgetFixture.h"
#include "widget/WidgetCommandClient.h"

namespace trevlin::widget::test {

class WidgetClientFixture : public testing::Test {
protected:
    WidgetCommandClient::Environment environment(std::size_t receiveLimit = WidgetConnection::kReceiveLimit);
    void make(std::size_t receiveLimit = WidgetConnection::kReceiveLimit);

    // The app's writes: the manual address, the computer name, a keychain password.
    static void storeManualAddress(const std::string& host, const std::string& port);
    static void storeComputerName(const std::string& name);
    static void storeGroupString(const std::string& key, const std::string& value);
    static void storeSecret(const std::string& account, const std::string& secret);
    // Forgets every password and everything the app left in the shared settings.
    static void clearStores();

    // Manual address to the peer, connect, accept, read the login; the login record.
    std::optional<LoopbackPeer::Record> connectTo(LoopbackPeer& peer);
    // The same, then the server accepts the login.
    void loggedInTo(LoopbackPeer& peer);

    pf::test::TempHome home;
    pf::ManualClock clock;
    RecordingDisplay display;
    std::shared_ptr<ScriptedFinder::Log> finder = std::make_shared<ScriptedFinder::Log>();
    int wifiStatus = 2;
    std::shared_ptr<WidgetCommandClient> client;
};

} // namespace trevlin::widget::test
