#pragma once
// The program's TLS and ciphers live in a module of their own (trevlin-tls.so, beside the
// program), the only code that links OpenSSL: it is opened at the first TLS connection, HTTP
// request or cipher, so a start maps neither OpenSSL library. This is the whole of what the
// program and the module share; none of OpenSSL's types cross it. The module is never closed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/TlsEngine.h"
#include "platform/net/TlsSettings.h"
#include "platform/values/Data.h"

namespace pf::tls {

inline constexpr const char* kModuleFileName = "trevlin-tls.so";
// extern "C" const Module* trevlin_tls_module(void): OpenSSL started, or null when it cannot start.
inline constexpr const char* kModuleEntry = "trevlin_tls_module";

// What one call of a session did.
struct Step {
    enum class Want { None, Read, Write };
    long count = 0;         // bytes moved (read/write), 1 when the handshake is done
    Want want = Want::None;
    bool end = false;       // the peer closed (read)
    int systemError = 0;    // errno of the socket call that failed
    bool failed = false;    // a TLS failure: `code` (OpenSSL's reason or X509 code) and `description`
    std::int64_t code = -1;
    std::string description;
};

// A TLS session over a connected non-blocking socket (see TlsSession, which wraps it).
class Session {
public:
    virtual ~Session() = default;
    virtual Step handshake() = 0;
    virtual Step read(std::uint8_t* buffer, std::size_t max) = 0;
    virtual Step write(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual Step peek() = 0;
    virtual bool hasPending() const = 0;
    virtual void shutdown() = 0;
};

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
};

enum class CipherOutcome { Done, BadPadding, Failed };

class Module {
public:
    virtual std::unique_ptr<TlsEngine> createEngine(bool server, TlsEngine::ReadFunction read,
                                                    TlsEngine::WriteFunction write) const = 0;
    // `peer` is the name to check (already defaulted), `numericPeer` whether it is an address.
    // Null with `failure` set when the settings cannot be used.
    virtual std::unique_ptr<Session> createSession(int fd, const TlsSettings& settings, const std::string& peer,
                                                   bool numericPeer, std::string& failure) const = 0;
    // AES by the key's length; key, IV and input lengths are checked by the caller.
    virtual CipherOutcome aes(bool encrypt, bool cbc, bool pkcs7, Bytes key, Bytes iv, Bytes input, Data& out,
                              std::string& failure) const = 0;

protected:
    ~Module() = default;
};

// The module, opened at the first call from any thread; null when it cannot be opened, with
// the reason in `*failure` (and logged once).
const Module* module(std::string* failure = nullptr);

} // namespace pf::tls
