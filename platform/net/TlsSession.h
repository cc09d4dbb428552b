#pragma once
// One TLS session over a connected non-blocking socket, on OpenSSL (in the TLS module): the handshake and the
// reads and writes of a SocketStream pair once it is secured. Every call answers at once;
// `Want::Read`/`Want::Write` say what the socket must become ready for before the call is
// tried again. Owned by the stream pair; used on its run loop's thread only. Does not own the
// descriptor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/values/Error.h"
#include "platform/net/TlsSettings.h"

namespace pf {

namespace tls {
class Session;
struct Step;
} // namespace tls

class TlsSession final {
public:
    enum class Want { None, Read, Write };
    struct Result {
        ssize_t count = 0;  // bytes moved (read/write), 1 when the handshake is done
        Want want = Want::None;
        bool end = false;   // the peer closed (read)
        std::optional<Error> error;
    };

    // Null with *error set when the settings cannot be used (missing or bad files) or the TLS
    // module cannot be opened.
    // `defaultPeerName` is used when the settings name no peer.
    static std::unique_ptr<TlsSession> create(int fd, const TlsSettings& settings,
                                              const std::string& defaultPeerName, Error* error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    bool established() const { return established_; }
    Result handshake();
    Result read(std::uint8_t* buffer, std::size_t max);
    Result write(const std::uint8_t* bytes, std::size_t length);
    // Bytes decrypted and waiting, or whether the socket holds a record with some: a peek.
    Result peek();
    // Decrypted bytes wait inside the session (the socket may not become readable for them).
    bool hasPending() const;
    // Sends close_notify without waiting for the peer's.
    void shutdown();

private:
    explicit TlsSession(std::unique_ptr<tls::Session> session);
    static Result outcome(const tls::Step& step);

    std::unique_ptr<tls::Session> session_;
    bool established_ = false;
};

} // namespace pf
