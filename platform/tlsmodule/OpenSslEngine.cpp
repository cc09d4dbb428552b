// TlsEngine and TlsPeerTrust on OpenSSL.
#include "platform/tlsmodule/OpenSsl.h"

#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/tlsmodule/BioMethod.h"

namespace pf::tls {
namespace {

// Runs a TLS session on OpenSSL over the caller's read and write functions, and can leave the
// verdict on the server's chain to the caller. createEngine ties an EngineState to a session and
// its BIO; handshake, read and write drive the session, which moves its bytes through bioRead and
// bioWrite, and outcome turns OpenSSL's failures into TlsEngine statuses. A client's trust
// settings must be in before its first handshake, which arms the checks from them. In manual
// trust, handshake returns kPeerAuthCompleted; the caller judges copyPeerTrust, calls
// setPeerTrusted and calls handshake again.
class OpenSslPeerTrust final : public TlsPeerTrust {
public:
    // Takes over one reference to the leaf and the chain with its references; the destructor
    // releases both.
    OpenSslPeerTrust(X509* leaf, STACK_OF(X509)* chain) : leaf_(leaf), chain_(chain) {}
    ~OpenSslPeerTrust() override {
        X509_free(leaf_);
        sk_X509_pop_free(chain_, X509_free);
    }
    OpenSslPeerTrust(const OpenSslPeerTrust&) = delete;
    OpenSslPeerTrust& operator=(const OpenSslPeerTrust&) = delete;

    long evaluate(const std::string& anchorsFile, const std::string& host) const override;
    std::string subject() const override;

private:
    X509* leaf_;
    STACK_OF(X509)* chain_;
};

// Builds a path from the leaf to the given anchors, or to OpenSSL's default ones when the file
// name is empty. The answer is an X509_V code: X509_V_OK, the reason verification failed, or
// X509_V_ERR_UNSPECIFIED when set-up failed. With an empty host the name is not checked, so the
// answer covers the chain alone.
long OpenSslPeerTrust::evaluate(const std::string& anchorsFile, const std::string& host) const {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    long result = X509_V_ERR_UNSPECIFIED;
    const int loaded = anchorsFile.empty() ? X509_STORE_set_default_paths(store)
                                           : X509_STORE_load_file(store, anchorsFile.c_str());
    // The peer's chain goes in as untrusted certificates: they help to build the path but cannot
    // anchor it.
    if (store && context && loaded == 1 && X509_STORE_CTX_init(context, store, leaf_, chain_) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        if (!host.empty()) {
            if (isNumericHost(host)) X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
            else X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        }
        result = X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    }
    // Both free functions accept null, so a partial set-up leaves by the same way.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    ERR_clear_error();
    return result;
}

// OpenSSL's one-line form without its leading slash: "/C=SE/CN=host" becomes "C=SE/CN=host". The
// buffer cuts a long name at 255 characters.
std::string OpenSslPeerTrust::subject() const {
    char line[256] = {};
    X509_NAME_oneline(X509_get_subject_name(leaf_), line, sizeof line);
    std::string text = line;
    return text.starts_with("/") ? text.substr(1) : text;
}

// Maps the caller's protocol numbers to OpenSSL's, so 8 gives TLS 1.2. Other numbers give -1,
// which both version setters refuse as kIllegalParam.
int protocolNumber(int secureTransport) {
    switch (secureTransport) {
    case 4: return TLS1_VERSION;
    case 7: return TLS1_1_VERSION;
    case 8: return TLS1_2_VERSION;
    case 10: return TLS1_3_VERSION;
    default: return -1;
    }
}

int statusOfVerification(long code) {
    switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return TlsEngine::kCertExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TlsEngine::kHostNameMismatch;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return TlsEngine::kUnknownRootCert;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return TlsEngine::kNoRootCert;
    default: return TlsEngine::kXCertChainInvalid;
    }
}

// The BIO and the manual-trust callback keep raw pointers to this object, so it must stay at one
// address for as long as the session lives.
struct EngineState {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    TlsEngine::ReadFunction read;
    TlsEngine::WriteFunction write;
    bool server = false;
    bool verify = true;
    bool breakOnServerAuth = false;
    bool authorised = false;  // the caller's verdict was yes
    bool established = false;
    std::string peerName;
    std::string anchorsFile;
    Data pendingWrite;  // bytes taken by a write that would block, sent by the next write
    // SSL_free also frees the BIO that the session took over. Either pointer may still be null
    // when createEngine gave up early.
    ~EngineState() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

EngineState* stateOf(BIO* bio) { return static_cast<EngineState*>(BIO_get_data(bio)); }

// The count goes in as the bytes wanted and comes back as the bytes moved. Bytes win over the
// status: if 100 of 4096 arrive along with kWouldBlock, 100 is returned and the block shows on a
// later call.
int bioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    std::size_t count = static_cast<std::size_t>(length);
    const int status = stateOf(bio)->read(reinterpret_cast<std::uint8_t*>(buffer), count);
    if (count > 0) return static_cast<int>(count);
    if (status == TlsEngine::kWouldBlock) {
        // Without the retry flag OpenSSL would take the -1 for a failed connection, and outcome
        // could not report kWouldBlock.
        BIO_set_retry_read(bio);
        return -1;
    }
    return 0;  // the connection ended
}

// A short count is a success here too; OpenSSL calls again for the rest. A failure other than
// kWouldBlock leaves the retry flag unset, which makes it final.
int bioWrite(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    std::size_t count = static_cast<std::size_t>(length);
    const int status = stateOf(bio)->write(reinterpret_cast<const std::uint8_t*>(bytes), count);
    if (count > 0) return static_cast<int>(count);
    if (status == TlsEngine::kWouldBlock) BIO_set_retry_write(bio);
    return -1;
}

BIO_METHOD* functionMethod() {
    static BIO_METHOD* const method = newBioMethod("pf tls functions", bioWrite, bioRead);
    return method;
}

// Manual trust: the first time the server's chain is in, the handshake pauses for the
// caller; after a yes it is accepted as the caller judged it.
int verifyForCaller(X509_STORE_CTX* store, void* arg) {
    auto* state = static_cast<EngineState*>(arg);
    if (state->authorised) return 1;
    // The retry request stops SSL_do_handshake with SSL_ERROR_WANT_RETRY_VERIFY, which outcome
    // reports as kPeerAuthCompleted. The next handshake call comes back to this function, and
    // pauses again unless setPeerTrusted was called.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    return SSL_set_retry_verify(ssl);
}

class OpenSslEngine final : public TlsEngine {
public:
    explicit OpenSslEngine(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}

    int setPeerDomainName(const std::string& name) override;
    int setCertificate(const std::string& chainFile, const std::string& keyFile) override;
    int setTrustAnchorsFile(const std::string& file) override;
    int setProtocolVersionMin(int protocol) override;
    int setProtocolVersionMax(int protocol) override;
    int setEnabledCiphers(const std::vector<std::uint16_t>& suites) override;
    int setBreakOnServerAuth(bool on) override;
    void setPeerTrusted() override;
    int handshake() override;
    int read(std::uint8_t* buffer, std::size_t length, std::size_t& processed) override;
    int write(const std::uint8_t* bytes, std::size_t length, std::size_t& processed) override;
    std::size_t bufferedReadSize() const override;
    void close() override;
    std::shared_ptr<TlsPeerTrust> copyPeerTrust() const override;
    long verifyResult() const override;

private:
    int outcome(int rc);

    std::unique_ptr<EngineState> state_;
};


// The name is kept for the certificate check in handshake and also sent as SNI, which carries host
// names only, so a numeric address is not sent.
int OpenSslEngine::setPeerDomainName(const std::string& name) {
    state_->peerName = name;
    if (!name.empty() && !isNumericHost(name) &&
        SSL_set_tlsext_host_name(state_->ssl, name.c_str()) != 1) {
        return kIllegalParam;
    }
    return kSuccess;
}

int OpenSslEngine::setCertificate(const std::string& chainFile, const std::string& keyFile) {
    // An empty key file means that the chain file also holds the private key, in PEM form.
    const std::string& key = keyFile.empty() ? chainFile : keyFile;
    if (SSL_use_certificate_chain_file(state_->ssl, chainFile.c_str()) != 1 ||
        SSL_use_PrivateKey_file(state_->ssl, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_clear_error();
        return kBadConfiguration;
    }
    return kSuccess;
}

// Only remembers the path. The file is loaded by the first handshake, so an unreadable one shows
// there as kBadConfiguration.
int OpenSslEngine::setTrustAnchorsFile(const std::string& file) {
    state_->anchorsFile = file;
    return kSuccess;
}

int OpenSslEngine::setProtocolVersionMin(int protocol) {
    const int version = protocolNumber(protocol);
    return version > 0 && SSL_set_min_proto_version(state_->ssl, version) == 1 ? kSuccess : kIllegalParam;
}

int OpenSslEngine::setProtocolVersionMax(int protocol) {
    const int version = protocolNumber(protocol);
    return version > 0 && SSL_set_max_proto_version(state_->ssl, version) == 1 ? kSuccess : kIllegalParam;
}

// Turns suite numbers into the names OpenSSL wants, split in two because TLS 1.3 suites have a
// setter of their own. For 0x1301 and 0xC02F, tls13 becomes "TLS_AES_128_GCM_SHA256" and tls12
// "ECDHE-RSA-AES128-GCM-SHA256". The caller's order is kept, and a suite that is not found is
// passed over.
int OpenSslEngine::setEnabledCiphers(const std::vector<std::uint16_t>& suites) {
    std::string tls12, tls13;
    // Lists what the session would offer under its present settings, so version limits set earlier
    // decide which suites can be found. The stack is ours to free; the ciphers in it are not.
    STACK_OF(SSL_CIPHER)* known = SSL_get1_supported_ciphers(state_->ssl);
    for (std::uint16_t suite : suites) {
        for (int i = 0; i < sk_SSL_CIPHER_num(known); ++i) {
            const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(known, i);
            if (SSL_CIPHER_get_protocol_id(cipher) != suite) continue;
            std::string& list = std::string(SSL_CIPHER_get_version(cipher)) == "TLSv1.3" ? tls13 : tls12;
            list += (list.empty() ? "" : ":") + std::string(SSL_CIPHER_get_name(cipher));
        }
    }
    sk_SSL_CIPHER_free(known);
    if (tls12.empty() && tls13.empty()) return kIllegalParam;
    // An empty list of one kind leaves that protocol version without suites, as asked.
    const bool ok = (tls12.empty() || SSL_set_cipher_list(state_->ssl, tls12.c_str()) == 1) &&
                    SSL_set_ciphersuites(state_->ssl, tls13.c_str()) == 1;
    ERR_clear_error();
    return ok ? kSuccess : kIllegalParam;
}

int OpenSslEngine::setBreakOnServerAuth(bool on) {
    if (state_->server) return kIllegalParam;
    state_->breakOnServerAuth = on;
    return kSuccess;
}

// Read by verifyForCaller on the next handshake call, so it has an effect only in manual trust.
void OpenSslEngine::setPeerTrusted() { state_->authorised = true; }

// Must directly follow the failed call on the same thread, because SSL_get_error also looks at the
// thread's error queue. That is why the callers clear the queue before each operation.
int OpenSslEngine::outcome(int rc) {
    const int reason = SSL_get_error(state_->ssl, rc);
    int status = kProtocol;
    switch (reason) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: status = kWouldBlock; break;
    case SSL_ERROR_WANT_RETRY_VERIFY: status = kPeerAuthCompleted; break;
    case SSL_ERROR_ZERO_RETURN: status = kClosedGraceful; break;
    case SSL_ERROR_SYSCALL: status = kClosedAbort; break;
    default: {
        const long verified = SSL_get_verify_result(state_->ssl);
        // Before the session is established, a failed verification is the more telling cause: an
        // expired certificate gives kCertExpired rather than kProtocol.
        status = !state_->established && verified != X509_V_OK ? statusOfVerification(verified) : kProtocol;
    }
    }
    ERR_clear_error();
    return status;
}

int OpenSslEngine::handshake() {
    EngineState& s = *state_;
    // The verify mode doubles as the "not armed yet" mark: SSL_set_verify below changes it, so
    // later calls, after a block or a pause, go straight to SSL_do_handshake.
    if (!s.server && SSL_get_verify_mode(s.ssl) == SSL_VERIFY_NONE) {
        // First call: arm the checks now that every setting is in.
        if (s.breakOnServerAuth) {
            // The callback replaces OpenSSL's own chain verification for the whole context, which
            // this engine shares with no other.
            SSL_CTX_set_cert_verify_callback(s.context, verifyForCaller, &s);
        } else {
            if (s.peerName.empty()) return kBadConfiguration;  // nothing to check the name against
            const int loaded = s.anchorsFile.empty() ? SSL_CTX_set_default_verify_paths(s.context)
                                                     : SSL_CTX_load_verify_locations(s.context, s.anchorsFile.c_str(),
                                                                                     nullptr);
            if (loaded != 1) {
                ERR_clear_error();
                return kBadConfiguration;
            }
            X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
            // Certificates list addresses apart from names, so each kind needs its own check.
            const int set = isNumericHost(s.peerName)
                                ? X509_VERIFY_PARAM_set1_ip_asc(param, s.peerName.c_str())
                                : X509_VERIFY_PARAM_set1_host(param, s.peerName.c_str(), 0);
            if (set != 1) return kIllegalParam;
        }
        // Set last, so that a failed set-up leaves the mode unarmed and the next call tries again.
        // On a client, SSL_VERIFY_PEER ends the handshake when verification fails.
        SSL_set_verify(s.ssl, SSL_VERIFY_PEER, nullptr);
    }
    ERR_clear_error();
    const int rc = SSL_do_handshake(s.ssl);
    if (rc == 1) {
        s.established = true;
        return kSuccess;
    }
    return outcome(rc);
}

int OpenSslEngine::read(std::uint8_t* buffer, std::size_t length, std::size_t& processed) {
    processed = 0;
    if (length == 0) return kSuccess;
    ERR_clear_error();
    if (SSL_read_ex(state_->ssl, buffer, length, &processed) == 1) return kSuccess;
    return outcome(0);
}

// A write that would block is taken in full but reports 0 processed. If 100 bytes block, a copy is
// kept and kWouldBlock returned; the next call sends that copy and returns kSuccess, again with 0
// processed, without looking at its own bytes. The caller must then count the first 100 as sent
// and pass any new bytes in a further call.
int OpenSslEngine::write(const std::uint8_t* bytes, std::size_t length, std::size_t& processed) {
    processed = 0;
    EngineState& s = *state_;
    if (!s.pendingWrite.empty()) {
        // OpenSSL wants the same bytes again to finish the record it began.
        std::size_t done = 0;
        ERR_clear_error();
        if (SSL_write_ex(s.ssl, s.pendingWrite.data(), s.pendingWrite.size(), &done) != 1) return outcome(0);
        s.pendingWrite.clear();
        return kSuccess;
    }
    if (length == 0) return kSuccess;
    ERR_clear_error();
    if (SSL_write_ex(s.ssl, bytes, length, &processed) == 1) return kSuccess;
    const int status = outcome(0);
    if (status == kWouldBlock) s.pendingWrite.assign(bytes, bytes + length);
    processed = 0;
    return status;
}

// Counts decrypted bytes that read can hand out without calling the read function, so a caller
// waiting on its transport should look here first.
std::size_t OpenSslEngine::bufferedReadSize() const { return static_cast<std::size_t>(SSL_pending(state_->ssl)); }

// Sends the close notice once, without waiting for the peer's and without reporting a failure.
// Before the handshake is done there is no session to close.
void OpenSslEngine::close() {
    if (!state_->established) return;
    ERR_clear_error();
    SSL_shutdown(state_->ssl);
    ERR_clear_error();
}

// Null until the peer's chain has arrived. The trust object gets references of its own to the leaf
// and to each certificate in the chain, so it can outlive the engine.
std::shared_ptr<TlsPeerTrust> OpenSslEngine::copyPeerTrust() const {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(state_->ssl);
    if (!chain || sk_X509_num(chain) == 0) return nullptr;
    X509* leaf = sk_X509_value(chain, 0);
    X509_up_ref(leaf);
    return std::make_shared<OpenSslPeerTrust>(leaf, X509_chain_up_ref(chain));
}

long OpenSslEngine::verifyResult() const { return SSL_get_verify_result(state_->ssl); }

} // namespace

std::unique_ptr<TlsEngine> createEngine(bool server, TlsEngine::ReadFunction read, TlsEngine::WriteFunction write) {
    ERR_clear_error();
    auto state = std::make_unique<EngineState>();
    state->server = server;
    state->read = std::move(read);
    state->write = std::move(write);
    state->context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!state->context) return nullptr;
    // A blocked write is retried from the copy in pendingWrite, at another address than the first
    // try; without this mode OpenSSL would refuse it.
    SSL_CTX_set_mode(state->context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    state->ssl = SSL_new(state->context);
    BIO* bio = state->ssl ? BIO_new(functionMethod()) : nullptr;
    // Returning early lets the state's destructor free whatever was already made.
    if (!bio) return nullptr;
    BIO_set_data(bio, state.get());
    // One BIO serves both directions, and the session takes over its single reference.
    SSL_set_bio(state->ssl, bio, bio);
    if (server) SSL_set_accept_state(state->ssl);
    else SSL_set_connect_state(state->ssl);
    return std::make_unique<OpenSslEngine>(std::move(state));
}

} // namespace pf::tls
