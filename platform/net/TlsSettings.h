#pragma once
// How a socket stream pair secures its connection with TLS (the stream's TLS settings).
// Certificate checks are on unless a caller turns them off: a client checks the server's
// chain against the trust anchors and the server's name or address against its certificate.

#include <string>

namespace pf {

inline constexpr const char* kStreamSSLErrorDomain = "kCFStreamErrorDomainSSL";

struct TlsSettings {
    // Server side of the handshake; needs certificateFile and privateKeyFile.
    bool isServer = false;
    // PEM files of our own certificate chain and its private key (servers; optional for clients).
    std::string certificateFile;
    std::string privateKeyFile;
    // Client: the name (or numeric address) the server's certificate must carry. Empty: the
    // host the pair was made for, else the numeric peer address.
    std::string peerName;
    // Client: check the server's chain and name. Off accepts any certificate.
    bool validatesCertificateChain = true;
    // PEM file of the trust anchors; empty: the system's store.
    std::string trustedCertificatesFile;
};

} // namespace pf
