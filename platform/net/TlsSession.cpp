#include "platform/net/TlsSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include "platform/net/SocketAddress.h"
#include "platform/net/TlsBioMethod.h"
#include "platform/net/SocketSupport.h"

namespace pf {

struct TlsSession::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~State() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

namespace {

// The oldest queued OpenSSL error as text (and the queue emptied), or `fallback`.
std::string takeOpenSslError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The socket BIO of OpenSSL writes with write(), which raises SIGPIPE on a closed peer; this
// one sends through sendBytes (MSG_NOSIGNAL) instead. The descriptor is the BIO's data.
int fdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int bioWrite(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = sendBytes(fdOf(bio), bytes, static_cast<std::size_t>(length));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::recv(fdOf(bio), buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = tls::newBioMethod("pf socket", bioWrite, bioRead);
    return method;
}

Error tlsError(std::int64_t code, const std::string& description) {
    return Error(kStreamSSLErrorDomain, code, {{Error::kLocalizedDescriptionKey, description}});
}

} // namespace

std::unique_ptr<TlsSession> TlsSession::create(int fd, const TlsSettings& settings,
                                               const std::string& defaultPeerName, Error* error) {
    ERR_clear_error();
    auto state = std::make_unique<State>();
    const auto fail = [&](const char* what) {
        if (error) *error = tlsError(-1, std::string(what) + ": " + takeOpenSslError("unknown error"));
        return nullptr;
    };
    state->context = SSL_CTX_new(settings.isServer ? TLS_server_method() : TLS_client_method());
    if (!state->context) return fail("cannot create a TLS context");
    SSL_CTX_set_min_proto_version(state->context, TLS1_2_VERSION);
    SSL_CTX_set_mode(state->context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!settings.certificateFile.empty() &&
        SSL_CTX_use_certificate_chain_file(state->context, settings.certificateFile.c_str()) != 1) {
        return fail("cannot load the certificate");
    }
    if (!settings.privateKeyFile.empty() &&
        SSL_CTX_use_PrivateKey_file(state->context, settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return fail("cannot load the private key");
    }
    if (settings.isServer && (settings.certificateFile.empty() || settings.privateKeyFile.empty())) {
        if (error) *error = tlsError(-1, "a TLS server needs a certificate and a private key");
        return nullptr;
    }
    const bool verify = !settings.isServer && settings.validatesCertificateChain;
    if (verify) {
        const int loaded = settings.trustedCertificatesFile.empty()
                               ? SSL_CTX_set_default_verify_paths(state->context)
                               : SSL_CTX_load_verify_locations(state->context,
                                                               settings.trustedCertificatesFile.c_str(), nullptr);
        if (loaded != 1) return fail("cannot load the trusted certificates");
        SSL_CTX_set_verify(state->context, SSL_VERIFY_PEER, nullptr);
    }
    state->ssl = SSL_new(state->context);
    BIO* bio = state->ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) return fail("cannot create a TLS session");
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    SSL_set_bio(state->ssl, bio, bio);
    if (settings.isServer) {
        SSL_set_accept_state(state->ssl);
    } else {
        SSL_set_connect_state(state->ssl);
        const std::string& peer = settings.peerName.empty() ? defaultPeerName : settings.peerName;
        const bool numeric = SocketAddress::fromNumericHost(peer, 0).has_value();
        if (!peer.empty() && !numeric) SSL_set_tlsext_host_name(state->ssl, peer.c_str());
        if (verify) {
            // Without a name to check, a valid chain of any server would pass: refuse instead.
            if (peer.empty()) {
                if (error) *error = tlsError(-1, "no peer name to check the server's certificate against");
                return nullptr;
            }
            X509_VERIFY_PARAM* param = SSL_get0_param(state->ssl);
            const int set = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, peer.c_str())
                                    : X509_VERIFY_PARAM_set1_host(param, peer.c_str(), 0);
            if (set != 1) return fail("cannot set the peer name");
        }
    }
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(state)));
}

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsSession::~TlsSession() = default;

TlsSession::Result TlsSession::outcome(int rc, bool forRead) {
    Result result;
    if (rc > 0) {
        result.count = rc;
        return result;
    }
    const int savedErrno = errno;
    const int reason = SSL_get_error(state_->ssl, rc);
    switch (reason) {
    case SSL_ERROR_WANT_READ: result.want = Want::Read; break;
    case SSL_ERROR_WANT_WRITE: result.want = Want::Write; break;
    case SSL_ERROR_ZERO_RETURN:
        if (forRead) {
            result.end = true;
        } else {
            result.error = tlsError(-1, "the peer closed the TLS session");
        }
        break;
    case SSL_ERROR_SYSCALL:
        if (savedErrno == EAGAIN || savedErrno == EINTR) {
            result.want = Want::Read;
        } else {
            result.error = savedErrno ? Error::posix(savedErrno) : tlsError(-1, "the connection ended during TLS");
        }
        ERR_clear_error();
        break;
    default: {
        const long verified = SSL_get_verify_result(state_->ssl);
        if (!established_ && verified != X509_V_OK) {
            ERR_clear_error();
            result.error = tlsError(verified, std::string("certificate verify failed: ") +
                                                  X509_verify_cert_error_string(verified));
        } else {
            const unsigned long code = ERR_peek_error();
            result.error = tlsError(code ? ERR_GET_REASON(code) : -1, takeOpenSslError("TLS failure"));
        }
    }
    }
    return result;
}

TlsSession::Result TlsSession::handshake() {
    ERR_clear_error();
    Result result = outcome(SSL_do_handshake(state_->ssl), false);
    if (result.count > 0) established_ = true;
    return result;
}

TlsSession::Result TlsSession::read(std::uint8_t* buffer, std::size_t max) {
    ERR_clear_error();
    return outcome(SSL_read(state_->ssl, buffer, static_cast<int>(std::min<std::size_t>(max, 1 << 30))), true);
}

TlsSession::Result TlsSession::write(const std::uint8_t* bytes, std::size_t length) {
    ERR_clear_error();
    return outcome(SSL_write(state_->ssl, bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30))), false);
}

TlsSession::Result TlsSession::peek() {
    if (SSL_pending(state_->ssl) > 0) return Result{1, Want::None, false, std::nullopt};
    ERR_clear_error();
    std::uint8_t byte;
    return outcome(SSL_peek(state_->ssl, &byte, 1), true);
}

bool TlsSession::hasPending() const { return SSL_pending(state_->ssl) > 0; }

void TlsSession::shutdown() {
    if (!established_) return;
    ERR_clear_error();
    SSL_shutdown(state_->ssl);
    ERR_clear_error();
}

} // namespace pf
