// AES on OpenSSL's libcrypto.
#include "platform/tlsmodule/OpenSsl.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace pf::tls {
namespace {

// Runs AES over one whole input in a single call, in CBC or ECB mode, on a fresh OpenSSL context
// that is freed on every way out. The key's length alone picks AES-128, AES-192 or AES-256. The
// outcome separates a set-up or processing failure, which comes with a text, from a failure in the
// final block.
const EVP_CIPHER* aesCipher(bool cbc, std::size_t keyLength) {
    switch (keyLength) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
    }
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The library's most recent error text, which also clears its thread-local queue.
std::string takeOpenSslError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    if (code == 0) return text + ": unknown libcrypto failure";
    char detail[256];
    ERR_error_string_n(code, detail, sizeof detail);
    return text + ": " + detail;
}

} // namespace

CipherOutcome aes(bool encrypt, bool cbc, bool pkcs7, Bytes key, Bytes iv, Bytes input, Data& out,
                  std::string& failure) {
    constexpr std::size_t kBlock = 16;
    const EVP_CIPHER* cipher = aesCipher(cbc, key.size);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    // A key that is not 16, 24 or 32 bytes long gives no cipher and ends here. ECB has no IV, so
    // none is passed.
    if (!cipher || !ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data, cbc ? iv.data : nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1) {
        failure = takeOpenSslError("cipher set-up");
        return CipherOutcome::Failed;
    }
    // PKCS#7 can add a whole block: 16 bytes encrypt to 32, exactly input.size + kBlock.
    out.resize(input.size + kBlock);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data, static_cast<int>(input.size)) != 1) {
        failure = takeOpenSslError("EVP_CipherUpdate");
        return CipherOutcome::Failed;
    }
    int last = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        // The caller checked the sizes, so only a decrypted padding can be at fault here.
        ERR_clear_error();
        return CipherOutcome::BadPadding;
    }
    // 20 bytes encrypted with padding give 16 from the update and 16 from the final, so the 36
    // reserved shrink to 32.
    out.resize(static_cast<std::size_t>(written + last));
    return CipherOutcome::Done;
}

} // namespace pf::tls
