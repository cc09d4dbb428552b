/*
 * Runs AES through the TLS module and fills buffers from the kernel's random source. Both AES
 * entry points pass a direction flag to one routine, which checks key, IV and input length before
 * it asks for the module, so a bad argument is reported first. Failures that a caller can expect
 * leave through a single helper as std::nullopt, while oversized input and unexplained library
 * failures are thrown.
 */
#include "platform/values/Crypto.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/random.h>

#include "platform/net/TlsModule.h"
#include "platform/values/Exception.h"

namespace pf {
namespace {

// Returning std::nullopt_t lets a function with an optional result write `return fail(...)` in one
// step. A null `error` only drops the description.
std::nullopt_t fail(Error* error, CryptoErrorCode code, std::string description) {
    if (error) {
        *error = Error(kCryptoErrorDomain, static_cast<std::int64_t>(code),
                       {{Error::kLocalizedDescriptionKey, std::move(description)}});
    }
    return std::nullopt;
}

tls::Bytes bytesOf(ByteView view) { return {view.data(), view.size()}; }

std::optional<Data> aesCrypt(bool encrypt, CipherMode mode, Padding padding, ByteView key,
                             ByteView iv, ByteView input, Error* error) {
    constexpr std::size_t kBlock = 16;
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        return fail(error, CryptoErrorCode::InvalidKeyOrIv,
                    "AES key of " + std::to_string(key.size()) + " bytes; 16, 24 or 32 expected");
    }
    // ECB requires exactly zero IV bytes, so a 16-byte IV passed with ECB is refused, not ignored.
    const std::size_t ivLength = mode == CipherMode::CBC ? kBlock : 0;
    if (iv.size() != ivLength) {
        return fail(error, CryptoErrorCode::InvalidKeyOrIv,
                    "AES IV of " + std::to_string(iv.size()) + " bytes; " + std::to_string(ivLength) +
                        " expected");
    }
    // Only PKCS#7 encryption takes any length: 20 bytes are accepted there and grow to 32, but 20
    // bytes to decrypt are refused under either padding.
    const bool mustAlign = padding == Padding::None || !encrypt;
    if (mustAlign && input.size() % kBlock != 0) {
        return fail(error, CryptoErrorCode::NotBlockAligned,
                    "input of " + std::to_string(input.size()) + " bytes is not a whole number of blocks");
    }
    // One block is held back so that the length plus up to 16 bytes of padding still fits in an
    // int.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - kBlock) {
        throw Exception(kInvalidArgumentException, "AES input too large");
    }
    std::string failure;
    const tls::Module* module = tls::module(&failure);
    if (!module) return fail(error, CryptoErrorCode::LibraryFailure, failure);
    Data out;
    switch (module->aes(encrypt, mode == CipherMode::CBC, padding == Padding::PKCS7, bytesOf(key), bytesOf(iv),
                        bytesOf(input), out, failure)) {
    case tls::CipherOutcome::Done: return out;
    case tls::CipherOutcome::BadPadding:
        return fail(error, CryptoErrorCode::BadPadding, "PKCS#7 padding of the decrypted data is invalid");
    // Leaves the switch for the throw below, with `failure` as the reason.
    case tls::CipherOutcome::Failed: break;
    }
    // Library failures that no input of ours can cause are programming or system faults.
    throw Exception(kInternalInconsistencyException, failure);
}

} // namespace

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
        // The call may deliver fewer bytes than asked, so each pass requests the rest behind what
        // is already filled. A count of zero skips the loop and yields an empty buffer, not
        // std::nullopt.
        const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
        // An interrupted call delivered nothing, so the same range is requested again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return fail(error, CryptoErrorCode::LibraryFailure, std::string("random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

} // namespace pf
