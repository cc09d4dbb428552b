#pragma once
// A TLS context on OpenSSL (in the TLS module, platform/net/TlsModule.h) whose bytes travel through two functions its owner supplies (the
// owner keeps the descriptor and its own read-ahead), answering with SecureTransport-style
// statuses: 0 success, kWouldBlock when the I/O functions have nothing more to give or take,
// kClosedGraceful / kClosedAbort at the peer's end, kPeerAuthCompleted when a client asked to
// judge the server's certificates itself. Certificate failures carry their own statuses and
// OpenSSL's X509 code (verifyResult()).
//
// A client checks the server's chain against the trust anchors (the system's store unless a
// PEM file is given) and its name against setPeerDomainName (a numeric address is checked as
// an IP address); without a peer name the handshake is refused rather than left unchecked.
//
// Not thread-safe: one owner calls it (and the I/O functions run inside its calls) on one
// queue. The owner keeps the engine; the engine never owns a descriptor.
// Both classes are interfaces: the module implements them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/Data.h"

namespace pf {

// The server's certificates as received, for a caller that judges them itself.
class TlsPeerTrust {
public:
    virtual ~TlsPeerTrust() = default;

    // Checks the chain against the anchors in `anchorsFile` (PEM; empty: the system's store)
    // and, when `host` is not empty, the leaf against that name or address. 0 when trusted,
    // else OpenSSL's X509 verification code.
    virtual long evaluate(const std::string& anchorsFile, const std::string& host) const = 0;
    // The leaf's subject as one line ("CN=localhost").
    virtual std::string subject() const = 0;
};

class TlsEngine {
public:
    enum Status : int {
        kSuccess = 0,
        kProtocol = -9800,
        kWouldBlock = -9803,
        kClosedGraceful = -9805,
        kClosedAbort = -9806,
        kXCertChainInvalid = -9807,
        kUnknownRootCert = -9812,
        kNoRootCert = -9813,
        kCertExpired = -9814,
        kPeerBadCertificate = -9825,
        kIllegalParam = -9830,
        kPeerAuthCompleted = -9841,
        kHostNameMismatch = -9843,
        kBadConfiguration = -9848,
    };
    // Fill up to `length` bytes (read) or take up to `length` bytes (write); set `length` to
    // the count moved and answer a status (kWouldBlock with a short count, kClosedAbort at
    // the end of the connection).
    using ReadFunction = std::function<int(std::uint8_t* buffer, std::size_t& length)>;
    using WriteFunction = std::function<int(const std::uint8_t* bytes, std::size_t& length)>;

    // Null when the TLS module cannot be opened or OpenSSL cannot make a context.
    static std::unique_ptr<TlsEngine> create(bool server, ReadFunction read, WriteFunction write);
    virtual ~TlsEngine() = default;
    TlsEngine(const TlsEngine&) = delete;
    TlsEngine& operator=(const TlsEngine&) = delete;

    // Each set-up call answers a status; all belong before the first handshake().
    virtual int setPeerDomainName(const std::string& name) = 0;
    // PEM files: the certificate chain (leaf first) and its private key (empty: in the chain file).
    virtual int setCertificate(const std::string& chainFile, const std::string& keyFile) = 0;
    virtual int setTrustAnchorsFile(const std::string& file) = 0;
    // SecureTransport protocol numbers: 4 TLS 1.0, 7 TLS 1.1, 8 TLS 1.2, 10 TLS 1.3.
    virtual int setProtocolVersionMin(int protocol) = 0;
    virtual int setProtocolVersionMax(int protocol) = 0;
    // IANA cipher-suite numbers; those OpenSSL does not know are skipped, none known fails.
    virtual int setEnabledCiphers(const std::vector<std::uint16_t>& suites) = 0;
    // Client: stop with kPeerAuthCompleted once the server's certificates are in, and again
    // on every handshake() until setPeerTrusted(); then it goes on without OpenSSL's checks.
    virtual int setBreakOnServerAuth(bool on) = 0;
    virtual void setPeerTrusted() = 0;

    virtual int handshake() = 0;
    virtual int read(std::uint8_t* buffer, std::size_t length, std::size_t& processed) = 0;
    // After kWouldBlock the engine keeps those bytes: call again with length 0 to send them on;
    // it answers kSuccess once they are out.
    virtual int write(const std::uint8_t* bytes, std::size_t length, std::size_t& processed) = 0;
    // Decrypted bytes waiting inside the engine.
    virtual std::size_t bufferedReadSize() const = 0;
    // Sends the close notice when the session was established.
    virtual void close() = 0;
    // Null before the server's certificates arrived.
    virtual std::shared_ptr<TlsPeerTrust> copyPeerTrust() const = 0;
    // OpenSSL's X509 verification code of the last handshake (0: fine).
    virtual long verifyResult() const = 0;

protected:
    TlsEngine() = default;
};

} // namespace pf
