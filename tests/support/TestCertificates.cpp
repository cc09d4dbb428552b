/*
 * Generates keys and X.509 certificates with OpenSSL and leaves them as PEM files in a directory
 * owned by the object. The constructor makes a self-signed authority and keeps its key and
 * certificate in memory, where issue() uses them to sign server certificates. selfSigned() takes
 * the same route through makeCertificate() but passes no issuer. Each step that fails a check
 * throws, and the directory goes with the object or with a failed construction.
 */
#include "tests/support/TestCertificates.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pf::test {
namespace {

// OpenSSL objects must be released by their own free functions, so the smart pointers need these
// deleters rather than delete.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCertificates: ") + what + " failed");
}

Key newKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Builds the extension from OpenSSL's configuration-style text, such as "critical,CA:TRUE". The
// context names issuer and subject for extensions whose value depends on them; there is no
// configuration database behind it.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed here, before the check that may throw.
    X509_EXTENSION_free(extension);
    check(added, "adding an extension");
}

std::string alternativeNames(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names) {
        // Sixteen bytes hold an IPv6 address, the larger of the two forms tried.
        unsigned char address[16];
        const bool isAddress = inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
        list += (list.empty() ? "" : ",") + std::string(isAddress ? "IP:" : "DNS:") + name;
    }
    return list;
}

// A certificate for `subjectKey` named `commonName`; signed by `issuerKey` as `issuer`, or by
// itself when `issuer` is null.
Cert makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                     std::chrono::seconds notBefore, std::chrono::seconds notAfter, bool authority,
                     const std::vector<std::string>& names) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions are encoded from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    unsigned char serial[8];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // With the top bit clear, the serial's signed DER integer needs no extra leading zero byte:
    // 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())), "serial");
    BN_free(number);
    // The offsets are seconds from now, so an hour ago is -3600. A window wholly in the past or
    // future gives an expired or not yet valid certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(notAfter.count()));
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "public key");
    // Without an issuer the certificate stands in as its own, matching the issuer name set above.
    X509* signer = issuer ? issuer : cert.get();
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, alternativeNames(names));
    }
    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // later change would invalidate it.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0, "signing");
    return cert;
}

void writeCertificate(const std::string& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "opening a certificate file");
    const bool ok = PEM_write_X509(file, cert) == 1;
    // Closed before the result is checked, so a failed write does not leave the file open.
    std::fclose(file);
    check(ok, "writing a certificate");
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "opening a key file");
    const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    check(ok, "writing a key");
}

} // namespace

// Defined here because the header only forward-declares it, which keeps the OpenSSL headers out of
// the tests that include it.
struct TestCertificates::Authority {
    Key key;
    Cert cert;
};

TestCertificates::TestCertificates() {
    char dirTemplate[] = "/tmp/test-certificates-XXXXXX";
    check(::mkdtemp(dirTemplate) != nullptr, "mkdtemp");
    dir_ = dirTemplate;
    try {
        auto key = newKey();
        // Named after its directory: two authorities of one test never share a name.
        auto cert = makeCertificate(key.get(), "Trevlin Test CA " + dir_.substr(dir_.rfind('-') + 1), nullptr, nullptr, std::chrono::hours(-1),
                                    std::chrono::hours(24), true, {});
        caFile_ = dir_ + "/ca.pem";
        writeCertificate(caFile_, cert.get());
        authority_ = std::make_unique<Authority>(Authority{std::move(key), std::move(cert)});
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the directory is
        // removed here. The error code keeps a failed removal from replacing the exception being
        // passed on.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// The label serves as common name and as file name, so using it again in the same object
// overwrites the earlier pair. Each call makes a fresh key.
TestCertificates::Identity TestCertificates::issue(const std::string& label, const std::vector<std::string>& names,
                                                   std::chrono::seconds notBefore, std::chrono::seconds notAfter) {
    auto key = newKey();
    auto cert = makeCertificate(key.get(), label, authority_->cert.get(), authority_->key.get(), notBefore, notAfter,
                                false, names);
    return write(label, key.get(), cert.get());
}

TestCertificates::Identity TestCertificates::selfSigned(const std::string& label, const std::vector<std::string>& names) {
    auto key = newKey();
    // The null issuer and issuer key make the certificate sign with its own key, so a client that
    // trusts only caFile() has no chain to it. It is still an end-entity certificate, not an
    // authority.
    auto cert = makeCertificate(key.get(), label, nullptr, nullptr, std::chrono::hours(-1), std::chrono::hours(24),
                                false, names);
    return write(label, key.get(), cert.get());
}

TestCertificates::Identity TestCertificates::write(const std::string& label, EVP_PKEY* key, X509* cert) const {
    Identity identity{dir_ + "/" + label + ".pem", dir_ + "/" + label + ".key"};
    writeCertificate(identity.certificateFile, cert);
    writeKey(identity.keyFile, key);
    return identity;
}

} // namespace pf::test
