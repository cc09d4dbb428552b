#pragma once
// Certificates for TLS tests, made with OpenSSL in a temporary directory removed again at the
// end: a certificate authority of the test's own, server certificates it signs (for chosen
// names and validity windows) and self-signed ones. Files are PEM; keys are P-256.
// Use it from one thread.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;
struct x509_st;

namespace pf::test {

class TestCertificates final {
public:
    struct Identity {
        std::string certificateFile;
        std::string keyFile;
    };

    // Makes the CA; throws std::runtime_error when OpenSSL fails.
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA's certificate, the anchor a client trusts.
    const std::string& caFile() const { return caFile_; }

    // A server certificate signed by the CA for `names` (IP addresses or DNS names), valid
    // from now + `notBefore` to now + `notAfter`. `label` names its files.
    Identity issue(const std::string& label, const std::vector<std::string>& names,
                   std::chrono::seconds notBefore = std::chrono::hours(-1),
                   std::chrono::seconds notAfter = std::chrono::hours(24));
    // A server certificate for `names` that signs itself.
    Identity selfSigned(const std::string& label, const std::vector<std::string>& names);

private:
    struct Authority;
    Identity write(const std::string& label, evp_pkey_st* key, x509_st* cert) const;

    std::string dir_;
    std::string caFile_;
    std::unique_ptr<Authority> authority_;
};

} // namespace pf::test
