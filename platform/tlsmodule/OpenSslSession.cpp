// A TLS session over a socket of its own, on OpenSSL: what TlsSession drives.
#include "platform/tlsmodule/OpenSsl.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include "platform/tlsmodule/BioMethod.h"

namespace pf::tls {
namespace {

// The oldest queued OpenSSL error as text (and the queue emptied), or `fallback`.
std::string takeOpenSslError(const char* fallback) {
    // The oldest entry is taken and the rest dropped, so that a stale error can't be blamed on a
    // later call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The socket BIO of OpenSSL writes with write(), which raises SIGPIPE on a closed peer; this
// one sends with MSG_NOSIGNAL instead. The descriptor is the BIO's data.
int fdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int bioWrite(BIO* bio, const char* bytes, int length) {
    // OpenSSL reads these flags after a failed call, so one left from an earlier wait would make a
    // real error look like another wait.
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the call from blocking even on a blocking descriptor; a signal that
        // interrupts it just repeats it.
        n = ::send(fdOf(bio), bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // The retry flag is what turns a full socket buffer into SSL_ERROR_WANT_WRITE, and so into a
    // wait in outcome().
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::recv(fdOf(bio), buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // An empty socket becomes a wait for reading. A 0 from recv(), the peer's close, passes
    // through without the flag, since waiting would bring nothing more.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

BIO_METHOD* socketMethod() {
    // Built on first use and shared by all sessions; each BIO carries its own descriptor.
    static BIO_METHOD* const method = newBioMethod("pf socket", bioWrite, bioRead);
    return method;
}

Step moved(long count) {
    Step step;
    step.count = count;
    return step;
}

Step tlsFailure(std::int64_t code, std::string description) {
    Step step;
    step.failed = true;
    step.code = code;
    step.description = std::move(description);
    return step;
}

class OpenSslSession final : public Session {
public:
    OpenSslSession() = default;
    ~OpenSslSession() override {
        // SSL_free() also releases the BIO given to SSL_set_bio(). Either pointer can still be
        // null when open() failed early.
        if (ssl_) SSL_free(ssl_);
        if (context_) SSL_CTX_free(context_);
    }
    OpenSslSession(const OpenSslSession&) = delete;
    OpenSslSession& operator=(const OpenSslSession&) = delete;

    bool open(int fd, const TlsSettings& settings, const std::string& peer, bool numericPeer, std::string& failure);

    Step handshake() override {
        ERR_clear_error();
        // Not a read, so a peer that closes now is a failure, not an end. Success returns 1, which
        // becomes count 1 and marks the session established.
        Step step = outcome(SSL_do_handshake(ssl_), false);
        if (step.count > 0) established_ = true;
        return step;
    }
    Step read(std::uint8_t* buffer, std::size_t max) override {
        ERR_clear_error();
        // OpenSSL takes an int length, so a request above 1 << 30 (1073741824) is shortened; the
        // count tells how much was really read.
        return outcome(SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(max, 1 << 30))), true);
    }
    Step write(const std::uint8_t* bytes, std::size_t length) override {
        ERR_clear_error();
        // The count can be less than `length`, through the cap or a partial write, and the caller
        // must then send the rest.
        return outcome(SSL_write(ssl_, bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30))), false);
    }
    Step peek() override {
        // Bytes already decrypted answer at once without touching the socket. Otherwise SSL_peek()
        // may read a record, and reports an end or a wait as read() would, but consumes no
        // application data.
        if (SSL_pending(ssl_) > 0) return moved(1);
        ERR_clear_error();
        std::uint8_t byte;
        return outcome(SSL_peek(ssl_, &byte, 1), true);
    }
    // These bytes have already left the socket, so polling the descriptor would not reveal them.
    bool hasPending() const override { return SSL_pending(ssl_) > 0; }
    void shutdown() override {
        // SSL_shutdown() is an error before the handshake is done. It is called once, without
        // waiting for the peer's own close, and its errors are cleared so that they don't reach a
        // later call.
        if (!established_) return;
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }

private:
    Step outcome(int rc, bool forRead);

    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool established_ = false;
};

bool OpenSslSession::open(int fd, const TlsSettings& settings, const std::string& peer, bool numericPeer,
                          std::string& failure) {
    // Configures the context first, then creates the session from it, because SSL_new() copies the
    // context's settings. On false `failure` is filled, and whatever was created stays in the
    // members for the destructor.
    ERR_clear_error();
    const auto fail = [&](const char* what) {
        failure = std::string(what) + ": " + takeOpenSslError("unknown error");
        return false;
    };
    context_ = SSL_CTX_new(settings.isServer ? TLS_server_method() : TLS_client_method());
    if (!context_) return fail("cannot create a TLS context");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // Partial writes let SSL_write() return after some of the data; the moving buffer lets a write
    // that had to wait be repeated from another address, with the same bytes.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!settings.certificateFile.empty() &&
        SSL_CTX_use_certificate_chain_file(context_, settings.certificateFile.c_str()) != 1) {
        return fail("cannot load the certificate");
    }
    // Loaded after the certificate, so that OpenSSL can reject a key that doesn't belong to it.
    if (!settings.privateKeyFile.empty() &&
        SSL_CTX_use_PrivateKey_file(context_, settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return fail("cannot load the private key");
    }
    if (settings.isServer && (settings.certificateFile.empty() || settings.privateKeyFile.empty())) {
        // Set directly, as no OpenSSL call failed and the error queue has nothing to add.
        failure = "a TLS server needs a certificate and a private key";
        return false;
    }
    const bool verify = !settings.isServer && settings.validatesCertificateChain;
    if (verify) {
        const int loaded = settings.trustedCertificatesFile.empty()
                               ? SSL_CTX_set_default_verify_paths(context_)
                               : SSL_CTX_load_verify_locations(context_, settings.trustedCertificatesFile.c_str(), nullptr);
        if (loaded != 1) return fail("cannot load the trusted certificates");
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(context_);
    BIO* bio = ssl_ ? BIO_new(socketMethod()) : nullptr;
    if (!bio) return fail("cannot create a TLS session");
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    // Passed as both the read and the write side, the BIO is owned by the session from here on.
    SSL_set_bio(ssl_, bio, bio);
    if (settings.isServer) {
        SSL_set_accept_state(ssl_);
        return true;
    }
    SSL_set_connect_state(ssl_);
    // The server name extension carries host names only, so a numeric peer is left out.
    if (!peer.empty() && !numericPeer) SSL_set_tlsext_host_name(ssl_, peer.c_str());
    if (!verify) return true;
    // Without a name to check, a valid chain of any server would pass: refuse instead.
    if (peer.empty()) {
        failure = "no peer name to check the server's certificate against";
        return false;
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // An address is matched against the certificate's IP entries, a name against its host names.
    // The length 0 means the name is null-terminated.
    const int set = numericPeer ? X509_VERIFY_PARAM_set1_ip_asc(param, peer.c_str())
                                : X509_VERIFY_PARAM_set1_host(param, peer.c_str(), 0);
    return set == 1 || fail("cannot set the peer name");
}

// Turns an OpenSSL result into a Step: progress, a wait, an end or a failure. It must directly
// follow the call that gave `rc`, as SSL_get_error() also looks at the thread's error queue.
Step OpenSslSession::outcome(int rc, bool forRead) {
    if (rc > 0) return moved(rc);
    Step step;
    // Copied first, because the library calls below may change errno.
    const int savedErrno = errno;
    switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ: step.want = Step::Want::Read; break;
    case SSL_ERROR_WANT_WRITE: step.want = Step::Want::Write; break;
    case SSL_ERROR_ZERO_RETURN:
        // The peer's orderly close is a normal end for a reader, but a failure for a handshake or
        // a write.
        if (forRead) step.end = true;
        else step = tlsFailure(-1, "the peer closed the TLS session");
        break;
    case SSL_ERROR_SYSCALL:
        if (savedErrno == EAGAIN || savedErrno == EINTR) step.want = Step::Want::Read;
        else if (savedErrno) step.systemError = savedErrno;
        else step = tlsFailure(-1, "the connection ended during TLS");
        ERR_clear_error();
        break;
    default: {
        const long verified = SSL_get_verify_result(ssl_);
        // Only a handshake can fail on the certificate. An expired one gives code 10 and
        // "certificate verify failed: certificate has expired".
        if (!established_ && verified != X509_V_OK) {
            ERR_clear_error();
            step = tlsFailure(verified, std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified));
        } else {
            // Peeked, not taken, because takeOpenSslError() needs the same entry for its text and
            // then empties the queue.
            const unsigned long code = ERR_peek_error();
            step = tlsFailure(code ? ERR_GET_REASON(code) : -1, takeOpenSslError("TLS failure"));
        }
    }
    }
    return step;
}

} // namespace

std::unique_ptr<Session> createSession(int fd, const TlsSettings& settings, const std::string& peer, bool numericPeer,
                                       std::string& failure) {
    // The handshake is left to the caller. When open() fails, the unique_ptr frees the half-built
    // session.
    auto session = std::make_unique<OpenSslSession>();
    if (!session->open(fd, settings, peer, numericPeer, failure)) return nullptr;
    return session;
}

} // namespace pf::tls
