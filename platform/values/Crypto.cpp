#include "platform/values/Crypto.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <sys/random.h>

// The digests use the library's plain hash functions: its provider framework costs a method
// fetch (milliseconds) before the first hash, and the start hashes two short texts.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "platform/values/Exception.h"

namespace pf {
namespace {

// The library starts once, as the program loads: started on a queue's worker (libcurl, TLS,
// a MAC), its configuration leaves that thread's error state behind, even when the start is
// handed to a thread of its own.
[[maybe_unused]] const bool kLibraryStarted = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

void require(bool ok, const char* what);

template <class Context>
Data hashWith(int (*init)(Context*), int (*update)(Context*, const void*, std::size_t),
              int (*final)(unsigned char*, Context*), std::size_t length, ByteView bytes) {
    Context context;
    Data out(length);
    require(init(&context) == 1 && update(&context, bytes.data(), bytes.size()) == 1 &&
                final(out.data(), &context) == 1,
            "digest");
    return out;
}

const char* digestName(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::MD5: return "MD5";
    case DigestAlgorithm::SHA1: return "SHA1";
    case DigestAlgorithm::SHA256: return "SHA256";
    }
    throw Exception(kInvalidArgumentException, "unknown digest algorithm");
}

// The library's most recent error text, which also clears its thread-local queue.
std::string takeOpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown libcrypto failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::nullopt_t fail(Error* error, CryptoErrorCode code, std::string description) {
    if (error) {
        *error = Error(kCryptoErrorDomain, static_cast<std::int64_t>(code),
                       {{Error::kLocalizedDescriptionKey, std::move(description)}});
    }
    return std::nullopt;
}

// Library failures that no input of ours can cause are programming or system faults.
void require(bool ok, const char* what) {
    if (!ok) throw Exception(kInternalInconsistencyException, std::string(what) + ": " + takeOpenSslError());
}

const EVP_CIPHER* aesCipher(CipherMode mode, std::size_t keyLength) {
    const bool cbc = mode == CipherMode::CBC;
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

std::optional<Data> aesCrypt(bool encrypt, CipherMode mode, Padding padding, ByteView key,
                             ByteView iv, ByteView input, Error* error) {
    constexpr std::size_t kBlock = 16;
    const EVP_CIPHER* cipher = aesCipher(mode, key.size());
    if (!cipher) {
        return fail(error, CryptoErrorCode::InvalidKeyOrIv,
                    "AES key of " + std::to_string(key.size()) + " bytes; 16, 24 or 32 expected");
    }
    const std::size_t ivLength = mode == CipherMode::CBC ? kBlock : 0;
    if (iv.size() != ivLength) {
        return fail(error, CryptoErrorCode::InvalidKeyOrIv,
                    "AES IV of " + std::to_string(iv.size()) + " bytes; " + std::to_string(ivLength) +
                        " expected");
    }
    const bool mustAlign = padding == Padding::None || !encrypt;
    if (mustAlign && input.size() % kBlock != 0) {
        return fail(error, CryptoErrorCode::NotBlockAligned,
                    "input of " + std::to_string(input.size()) + " bytes is not a whole number of blocks");
    }
    if (input.size() > static_cast<std::size_t>(INT_MAX) - kBlock) {
        throw Exception(kInvalidArgumentException, "AES input too large");
    }

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    require(ctx != nullptr, "EVP_CIPHER_CTX_new");
    require(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), ivLength ? iv.data() : nullptr,
                              encrypt ? 1 : 0) == 1,
            "EVP_CipherInit_ex");
    require(EVP_CIPHER_CTX_set_padding(ctx.get(), padding == Padding::PKCS7 ? 1 : 0) == 1,
            "EVP_CIPHER_CTX_set_padding");

    Data out(input.size() + kBlock);
    int written = 0;
    require(EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) == 1,
            "EVP_CipherUpdate");
    int last = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        // Input sizes were checked above, so only a decrypted padding can be at fault here.
        ERR_clear_error();
        return fail(error, CryptoErrorCode::BadPadding, "PKCS#7 padding of the decrypted data is invalid");
    }
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

} // namespace

Data digest(DigestAlgorithm algorithm, ByteView bytes) {
    switch (algorithm) {
    case DigestAlgorithm::MD5: return hashWith(MD5_Init, MD5_Update, MD5_Final, MD5_DIGEST_LENGTH, bytes);
    case DigestAlgorithm::SHA1: return hashWith(SHA1_Init, SHA1_Update, SHA1_Final, SHA_DIGEST_LENGTH, bytes);
    case DigestAlgorithm::SHA256:
        return hashWith(SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_LENGTH, bytes);
    }
    throw Exception(kInvalidArgumentException, "unknown digest algorithm");
}

std::string hexDigest(DigestAlgorithm algorithm, ByteView bytes) {
    return hexString(digest(algorithm, bytes));
}

std::string hexString(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(kDigits[bytes.data()[i] >> 4]);
        out.push_back(kDigits[bytes.data()[i] & 0x0F]);
    }
    return out;
}

Data hmac(DigestAlgorithm algorithm, ByteView key, ByteView message) {
    Data out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    // An empty key still needs a valid pointer.
    static constexpr std::uint8_t kNoKey = 0;
    const unsigned char* keyBytes = key.size() ? key.data() : &kNoKey;
    require(EVP_Q_mac(nullptr, "HMAC", nullptr, digestName(algorithm), nullptr, keyBytes, key.size(),
                      message.data(), message.size(), out.data(), out.size(), &length) != nullptr,
            "EVP_Q_mac");
    out.resize(length);
    return out;
}

std::optional<Data> aesEncrypt(CipherMode mode, Padding padding, ByteView key, ByteView iv,
                               ByteView input, Error* error) {
    return aesCrypt(true, mode, padding, key, iv, input, error);
}

std::optional<Data> aesDecrypt(CipherMode mode, Padding padding, ByteView key, ByteView iv,
                               ByteView input, Error* error) {
    return aesCrypt(false, mode, padding, key, iv, input, error);
}

// The kernel's source rather than the library's: the library keeps a generator per thread,
// and pool threads that outlive its exit clean-up would leak theirs.
std::optional<Data> randomBytes(std::size_t count, Error* error) {
    Data out(count);
    for (std::size_t filled = 0; filled < count;) {
        const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return fail(error, CryptoErrorCode::LibraryFailure, std::string("random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

} // namespace pf
