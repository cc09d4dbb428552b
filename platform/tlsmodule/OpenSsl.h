#pragma once
// The module's parts, each on OpenSSL, which Module.cpp hands to the program.

#include <memory>
#include <string>

#include "platform/net/TlsModule.h"

namespace pf::tls {

std::unique_ptr<TlsEngine> createEngine(bool server, TlsEngine::ReadFunction read, TlsEngine::WriteFunction write);
std::unique_ptr<Session> createSession(int fd, const TlsSettings& settings, const std::string& peer, bool numericPeer,
                                       std::string& failure);
CipherOutcome aes(bool encrypt, bool cbc, bool pkcs7, Bytes key, Bytes iv, Bytes input, Data& out,
                  std::string& failure);

// A numeric IPv4 or IPv6 address (with or without a scope), which certificates carry as an
// address rather than a name.
bool isNumericHost(const std::string& host);

} // namespace pf::tls
