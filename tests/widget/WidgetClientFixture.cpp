/*
 * Builds the widget client under test and plays the two sides around it: the app, by writing
 * shared settings and keychain entries, and the server, through a loopback peer. Stores are filled
 * before connecting, then login runs from client to peer and the answer comes back through the
 * display.
 */
#include "tests/widget/WidgetClientFixture.h"

#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/RunUntil.h"

namespace trevlin::widget::test {

// The Wi-Fi lambda reads the member at each call, so a test may change wifiStatus after make(); it
// captures this, so the client must not call it once the fixture is gone.
WidgetCommandClient::Environment WidgetClientFixture::environment(std::size_t receiveLimit) {
    WidgetCommandClient::Environment environment;
    environment.connection.makeFinder = ScriptedFinder::factory(finder);
    environment.connection.receiveLimit = receiveLimit;
    environment.wifiStatus = [this] { return wifiStatus; };
    environment.deviceName = "Test Phone";
    return environment;
}

void WidgetClientFixture::make(std::size_t receiveLimit) { client = WidgetCommandClient::create(environment(receiveLimit), display); }

void WidgetClientFixture::storeGroupString(const std::string& key, const std::string& value) {
    pf::UserDefaults group(WidgetSharedStore::kSuiteName);
    group.setObject(value, key);
    group.synchronize();
}

// The port stays unchecked text, which lets a test store 0, -1 or 65536 + p.
void WidgetClientFixture::storeManualAddress(const std::string& host, const std::string& port) {
    storeGroupString(WidgetSharedStore::kUseIP, host);
    storeGroupString(WidgetSharedStore::kUsePort, port);
}

void WidgetClientFixture::storeComputerName(const std::string& name) {
    storeGroupString(WidgetSharedStore::kLastConnectedComputerName, name);
}

void WidgetClientFixture::storeSecret(const std::string& account, const std::string& secret) {
    pf::Keychain(WidgetSharedStore::kSuiteName)
        .set(WidgetSharedStore::kKeychainService, account, pf::Data(secret.begin(), secret.end()));
}

void WidgetClientFixture::clearStores() {
    pf::Keychain(WidgetSharedStore::kSuiteName).remove(WidgetSharedStore::kKeychainService, "");
    pf::UserDefaults group(WidgetSharedStore::kSuiteName);
    for (const auto& [key, value] : group.dictionaryRepresentation()) group.removeObjectForKey(key);
    group.synchronize();
}

// An existing client is reused, keeping its receive limit: after make(64) it is still 64. An empty
// result means no link was accepted or no record came.
std::optional<LoopbackPeer::Record> WidgetClientFixture::connectTo(LoopbackPeer& peer) {
    storeManualAddress("127.0.0.1", std::to_string(peer.port()));
    if (!client) make();
    client->connectToServer();
    if (!peer.accept()) return std::nullopt;
    return peer.nextRecord();
}

// A failed ASSERT leaves only this helper; the calling test runs on.
void WidgetClientFixture::loggedInTo(LoopbackPeer& peer) {
    ASSERT_TRUE(connectTo(peer));
    peer.sendRecord({"CONNECTED", "YES", "MAC", "Studio"});
    ASSERT_TRUE(pf::test::pumpUntil([this] { return display.saw("connected"); }));
}

} // namespace trevlin::widget::test
