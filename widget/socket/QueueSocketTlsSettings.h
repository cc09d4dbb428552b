#pragma once
// The keys of the settings dictionary given to QueueSocket::startTLS, and what both TLS
// engines share in reading it. Values: booleans and numbers as pf::Value numbers, texts as
// strings; the certificates as an array of PEM file paths (the chain, then optionally its
// key), the cipher suites as an array of IANA numbers.
//
// Certificate checks cannot be switched off: the check-disabling keys are refused by both
// engines, and a client checks the server's name against the host it connected to unless
// the settings name another peer.

#include <string>

#include "platform/net/TlsSettings.h"
#include "platform/values/Value.h"

namespace trevlin {

inline constexpr const char* kQueueSocketUseCFStreamForTLS = "QueueSocketUseCFStreamForTLS";
inline constexpr const char* kQueueSocketManuallyEvaluateTrust = "QueueSocketManuallyEvaluateTrust";
inline constexpr const char* kQueueSocketSSLPeerID = "QueueSocketSSLPeerID";
inline constexpr const char* kQueueSocketSSLProtocolVersionMin = "QueueSocketSSLProtocolVersionMin";
inline constexpr const char* kQueueSocketSSLProtocolVersionMax = "QueueSocketSSLProtocolVersionMax";
inline constexpr const char* kQueueSocketSSLSessionOptionFalseStart = "QueueSocketSSLSessionOptionFalseStart";
inline constexpr const char* kQueueSocketSSLSessionOptionSendOneByteRecord =
    "QueueSocketSSLSessionOptionSendOneByteRecord";
inline constexpr const char* kQueueSocketSSLCipherSuites = "QueueSocketSSLCipherSuites";
// Linux has no keychain of trust anchors: a PEM file of them, else the system's store.
inline constexpr const char* kQueueSocketSSLAnchorCertificatesFile = "QueueSocketSSLAnchorCertificatesFile";
inline constexpr const char* kCFStreamSSLIsServer = "kCFStreamSSLIsServer";
inline constexpr const char* kCFStreamSSLPeerName = "kCFStreamSSLPeerName";
inline constexpr const char* kCFStreamSSLCertificates = "kCFStreamSSLCertificates";
inline constexpr const char* kCFStreamSSLAllowsAnyRoot = "kCFStreamSSLAllowsAnyRoot";
inline constexpr const char* kCFStreamSSLAllowsExpiredRoots = "kCFStreamSSLAllowsExpiredRoots";
inline constexpr const char* kCFStreamSSLValidatesCertificateChain = "kCFStreamSSLValidatesCertificateChain";
inline constexpr const char* kCFStreamSSLAllowsExpiredCertificates = "kCFStreamSSLAllowsExpiredCertificates";
inline constexpr const char* kCFStreamSSLLevel = "kCFStreamSSLLevel";

// The first check-disabling key present, in the order they are tested, as the refusal
// text ("Security option unavailable - kCFStreamSSLAllowsAnyRoot"); empty when none is.
std::string refusedTlsOption(const pf::Dictionary& settings);

// The stream engine's settings: server side and own certificates as given, the anchors
// file, and the peer name given or else `connectHost`; checks always on.
pf::TlsSettings streamTlsSettings(const pf::Dictionary& settings, const std::string& connectHost);

} // namespace trevlin
