/*
 * Adapts the module's session to the interface a stream pair uses. create() settles which peer
 * name to check and has the module build the session; after that each I/O call is forwarded and
 * its Step is turned by outcome() into a Result carrying an Error where one applies. The only
 * state added here is established_, set by a finished handshake().
 */
#include "platform/net/TlsSession.h"

#include <utility>

#include "platform/net/SocketAddress.h"
#include "platform/net/TlsModule.h"

namespace pf {
namespace {

Error tlsError(std::int64_t code, const std::string& description) {
    return Error(kStreamSSLErrorDomain, code, {{Error::kLocalizedDescriptionKey, description}});
}

} // namespace

std::unique_ptr<TlsSession> TlsSession::create(int fd, const TlsSettings& settings,
                                               const std::string& defaultPeerName, Error* error) {
    // Filled either by module() when the library cannot be opened or by createSession() when the
    // settings are unusable; both reach the caller with code -1.
    std::string failure;
    const tls::Module* module = tls::module(&failure);
    std::unique_ptr<tls::Session> session;
    if (module) {
        const std::string& peer = settings.peerName.empty() ? defaultPeerName : settings.peerName;
        const bool numeric = SocketAddress::fromNumericHost(peer, 0).has_value();
        session = module->createSession(fd, settings, peer, numeric, failure);
    }
    if (!session) {
        if (error) *error = tlsError(-1, failure);
        return nullptr;
    }
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(session)));
}

TlsSession::TlsSession(std::unique_ptr<tls::Session> session) : session_(std::move(session)) {}

// Defined here because the header only forward-declares tls::Session, and unique_ptr needs the
// complete type to delete it.
TlsSession::~TlsSession() = default;

// A socket error takes precedence over a TLS failure when a step reports both.
TlsSession::Result TlsSession::outcome(const tls::Step& step) {
    Result result;
    result.count = step.count;
    result.want = step.want == tls::Step::Want::Read    ? Want::Read
                  : step.want == tls::Step::Want::Write ? Want::Write
                                                        : Want::None;
    result.end = step.end;
    if (step.systemError) result.error = Error::posix(step.systemError);
    else if (step.failed) result.error = tlsError(step.code, step.description);
    return result;
}

TlsSession::Result TlsSession::handshake() {
    Result result = outcome(session_->handshake());
    // Stays true from then on; neither a later error nor shutdown() resets it.
    if (result.count > 0) established_ = true;
    return result;
}

TlsSession::Result TlsSession::read(std::uint8_t* buffer, std::size_t max) { return outcome(session_->read(buffer, max)); }

TlsSession::Result TlsSession::write(const std::uint8_t* bytes, std::size_t length) {
    return outcome(session_->write(bytes, length));
}

TlsSession::Result TlsSession::peek() { return outcome(session_->peek()); }

bool TlsSession::hasPending() const { return session_->hasPending(); }

void TlsSession::shutdown() { session_->shutdown(); }

} // namespace pf
