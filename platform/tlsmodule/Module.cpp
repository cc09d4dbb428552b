// The module's one entry point.
#include <arpa/inet.h>

#include <openssl/ssl.h>

#include "platform/tlsmodule/OpenSsl.h"

namespace pf::tls {

bool isNumericHost(const std::string& host) {
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) return true;
    return inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), address) == 1;
}

namespace {

class OpenSslModule final : public Module {
public:
    std::unique_ptr<TlsEngine> createEngine(bool server, TlsEngine::ReadFunction read,
                                            TlsEngine::WriteFunction write) const override {
        return tls::createEngine(server, std::move(read), std::move(write));
    }
    std::unique_ptr<Session> createSession(int fd, const TlsSettings& settings, const std::string& peer,
                                           bool numericPeer, std::string& failure) const override {
        return tls::createSession(fd, settings, peer, numericPeer, failure);
    }
    CipherOutcome aes(bool encrypt, bool cbc, bool pkcs7, Bytes key, Bytes iv, Bytes input, Data& out,
                      std::string& failure) const override {
        return tls::aes(encrypt, cbc, pkcs7, key, iv, input, out, failure);
    }
};

} // namespace
} // namespace pf::tls

extern "C" __attribute__((visibility("default"))) const pf::tls::Module* trevlin_tls_module() {
    // Sessions, ciphers and libcurl run on worker threads that end after exit handlers have
    // run: OpenSSL's own clean-up at exit would drop the key that frees each thread's state as
    // it ends. Started here first, the library registers none, whoever starts it later.
    static const bool started =
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    static const pf::tls::OpenSslModule module;
    return started ? &module : nullptr;
}
