/*
 * Turns a login reply into calls on the Client, and a test's wishes into browse results for the
 * browser's delegate. Resolved services point at a loopback port, so the Client makes a real
 * connection to a server on this machine. Client and delegate are held weakly: once they are gone,
 * a record is still noted but nothing is called.
 */
#include "tests/connection/ClientFakes.h"

#include "Classes/connection/codec/RecordFormat.h"
#include "platform/net/SocketAddress.h"
#include "platform/values/Text.h"

namespace trevlin::test {

void RecordingHandler::processCommand(const std::string& text) {
    records.push_back(text);
    const auto fields = pf::splitFields(text, RecordFormat::kFieldSeparator);
    auto c = client.lock();
    if (!c || fields.empty() || fields[0] != "CONNECTED") return;
    if (fields.size() > 1 && fields[1] == "YES") {
        if (fields.size() > 3) c->setServerName(fields[3]);
        // Name and type are set before the login is announced, so they are in place when it is.
        // WIN gives 1; another type, or none, gives 0.
        c->setOSTypeID(fields.size() > 2 && fields[2] == "WIN" ? 1 : 0);
        c->setConnected(true);
    } else {
        c->setConnected(false);
        c->disconnectFromServer();
    }
}

pf::DnsSdService service(const std::string& name) { return {name, Client::kServiceType, "local"}; }

void FakeServiceBrowser::find(const std::string& name, bool moreComing) {
    if (auto d = delegate.lock()) d->browserDidFindService(service(name), moreComing);
}

void FakeServiceBrowser::resolveTo(const std::string& name, std::uint16_t port, const pf::Data& txt) {
    pf::DnsSdResolvedService resolved;
    resolved.service = service(name);
    resolved.hostName = "localhost";
    resolved.port = port;
    resolved.addresses = {pf::SocketAddress::loopbackIPv4(port)};
    resolved.txtRecord = txt;
    if (auto d = delegate.lock()) d->browserDidResolveService(resolved);
}

void FakeServiceBrowser::failResolve(const std::string& name) {
    if (auto d = delegate.lock()) d->browserDidNotResolveService(service(name), pf::Error("NSNetServicesErrorDomain", -65537));
}

} // namespace trevlin::test
