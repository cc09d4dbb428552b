#pragma once
// Digests, HMAC, AES and random bytes, for what the libraries sign, hash and encrypt.
// Stateless functions, safe from any thread. The digests and HMAC are our own and cannot
// fail; random bytes come from the kernel; AES is OpenSSL's, in the TLS module (opened at the
// first cipher). Operations that can fail for the caller's input (AES), for the system
// (random bytes) or for a missing module return std::nullopt and, when asked, describe the
// failure in an Error of kCryptoErrorDomain. Should libcrypto itself refuse a cipher that
// it accepted the input for, AES throws pf::Exception.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/values/Data.h"
#include "platform/values/Error.h"

namespace pf {

inline constexpr const char* kCryptoErrorDomain = "pf.CryptoErrorDomain";

enum class CryptoErrorCode {
    InvalidKeyOrIv = 1,   // key not 16, 24 or 32 bytes; an IV that is not 16 bytes for CBC
    NotBlockAligned = 2,  // unpadded input that is not a multiple of 16 bytes
    BadPadding = 3,       // decrypted PKCS#7 padding does not check out
    LibraryFailure = 4,   // the random source failed, or the TLS module (AES) cannot be opened
};

// A read-only view of the bytes of a text or a data buffer; the bytes must outlive the call.
class ByteView final {
public:
    ByteView() : bytes_(nullptr), size_(0) {}  // no bytes: `{}` stands for an absent IV
    ByteView(const Data& data) : bytes_(data.data()), size_(data.size()) {}
    ByteView(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}
    ByteView(const std::string& text) : ByteView(std::string_view(text)) {}
    ByteView(const char* text) : ByteView(std::string_view(text)) {}
    ByteView(const void* bytes, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(size) {}

    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

// The digest of the bytes: 16 bytes for MD5, 20 for SHA-1, 32 for SHA-256.
Data digest(DigestAlgorithm algorithm, ByteView bytes);
// The same as lower-case hexadecimal, two digits per byte.
std::string hexDigest(DigestAlgorithm algorithm, ByteView bytes);
// Lower-case hexadecimal of any bytes ("%02x" per byte).
std::string hexString(ByteView bytes);

// The HMAC of the message under the key, as long as the algorithm's digest.
Data hmac(DigestAlgorithm algorithm, ByteView key, ByteView message);

enum class CipherMode { CBC, ECB };
enum class Padding { None, PKCS7 };

// AES-128/192/256 chosen by the key's length. CBC takes a 16-byte IV; ECB takes an empty
// one. Without padding the input must be a whole number of 16-byte blocks. Encryption with
// PKCS#7 always adds 1 to 16 bytes; decryption checks and removes them.
std::optional<Data> aesEncrypt(CipherMode mode, Padding padding, ByteView key, ByteView iv,
                               ByteView input, Error* error = nullptr);
std::optional<Data> aesDecrypt(CipherMode mode, Padding padding, ByteView key, ByteView iv,
                               ByteView input, Error* error = nullptr);

// `count` bytes from the cryptographic random source; std::nullopt when it fails.
std::optional<Data> randomBytes(std::size_t count, Error* error = nullptr);

} // namespace pf
