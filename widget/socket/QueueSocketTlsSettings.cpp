/*
 * Reads the startTLS dictionary for the TLS engines: one function finds the first refused key, the
 * other turns the remaining settings into pf::TlsSettings, passing over values of an unexpected
 * type without an error.
 */
#include "widget/socket/QueueSocketTlsSettings.h"

namespace trevlin {

std::string refusedTlsOption(const pf::Dictionary& settings) {
    for (const char* key : {kCFStreamSSLAllowsAnyRoot, kCFStreamSSLAllowsExpiredRoots,
                            kCFStreamSSLValidatesCertificateChain, kCFStreamSSLAllowsExpiredCertificates,
                            kCFStreamSSLLevel}) {
        // Presence alone refuses, whatever the value: a key set to false is turned down too.
        if (settings.contains(key)) return std::string("Security option unavailable - ") + key;
    }
    return {};
}

pf::TlsSettings streamTlsSettings(const pf::Dictionary& settings, const std::string& connectHost) {
    const pf::Value all(settings);
    pf::TlsSettings result;
    result.isServer = all[kCFStreamSSLIsServer].boolValue();
    if (const auto* files = all[kCFStreamSSLCertificates].asArray(); files && !files->empty()) {
        if (const auto* chain = files->front().asString()) result.certificateFile = *chain;
        // A single file serves as both chain and key; with two, the second is the key.
        const pf::Value& key = files->size() > 1 ? (*files)[1] : files->front();
        if (const auto* keyFile = key.asString()) result.privateKeyFile = *keyFile;
    }
    const auto* peer = all[kCFStreamSSLPeerName].asString();
    // An empty name counts as none given.
    result.peerName = peer && !peer->empty() ? *peer : connectHost;
    if (const auto* anchors = all[kQueueSocketSSLAnchorCertificatesFile].asString()) {
        result.trustedCertificatesFile = *anchors;
    }
    result.validatesCertificateChain = true;
    return result;
}

} // namespace trevlin
