// Our own digests against the published vectors and against OpenSSL over the lengths where
// the padding changes shape.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/values/Crypto.h"

namespace pf {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an algorithm is added. The final nullptr is reached only by a value outside the three cases. The
// returned descriptors belong to OpenSSL and are not freed.
const EVP_MD* openSslDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::MD5: return EVP_md5();
    case DigestAlgorithm::SHA1: return EVP_sha1();
    case DigestAlgorithm::SHA256: return EVP_sha256();
    }
    return nullptr;
}

Data openSslHash(DigestAlgorithm algorithm, const Data& bytes) {
    // The buffer starts at OpenSSL's largest digest size and is cut down to the length reported
    // back: 16 bytes for MD5, 20 for SHA1, 32 for SHA256. Without the cut the comparison with our
    // digest would fail on size alone.
    Data out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and so only compiles in
    // a void function.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, openSslDigest(algorithm), nullptr), 1);
    out.resize(length);
    return out;
}

Data openSslHmac(DigestAlgorithm algorithm, const Data& key, const Data& message) {
    Data out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // data() of an empty vector may be null, so an empty key is passed as the address of this
    // byte. The length given is still 0, so the byte never becomes part of the key.
    static const std::uint8_t kNoKey = 0;
    EXPECT_NE(HMAC(openSslDigest(algorithm), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
                   message.data(), message.size(), out.data(), &length),
              nullptr);
    out.resize(length);
    return out;
}

constexpr DigestAlgorithm kAlgorithms[] = {DigestAlgorithm::MD5, DigestAlgorithm::SHA1, DigestAlgorithm::SHA256};

// Bytes that differ at every place, so a block taken from the wrong offset shows.
Data counting(std::size_t length, unsigned seed = 0) {
    Data bytes(length);
    // 131 is odd, so any 256 bytes in a row from a multiple of 256 are all different. The shifted
    // term keeps the next run from repeating the first: byte 0 is 0 and byte 256 is 1 with seed 0.
    // One block on, byte 64 is 192.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + seed * 17 + (i >> 8));
    return bytes;
}

TEST(DigestTest, LongMessagesMatchThePublishedVectors) {
    // A million bytes is exactly 15625 blocks of 64, so the last block hashed holds nothing but
    // padding.
    const std::string million(1000000, 'a');
    // 56 bytes: with the one bit's byte and the 8-byte length that makes 65, one too many for a
    // single block.
    const std::string bits448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        DigestAlgorithm algorithm;
        // A reference, so that the rows share one million-byte string; both strings are declared
        // before the table and outlive it.
        const std::string& message;
        const char* hex;
    };
    const Case cases[] = {
        {DigestAlgorithm::MD5, million, "7707d6ae4e027c70eea2a935c2296f21"},
        {DigestAlgorithm::SHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestAlgorithm::SHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {DigestAlgorithm::SHA256, bits448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.algorithm));
        EXPECT_EQ(hexDigest(c.algorithm, c.message), c.hex);
    }
}

// The same edge is tried one block further on: 119 + 1 + 8 is 128, exactly two blocks, while 120
// needs a third. 4096 + 55 is 64 full blocks followed by the longest tail that still leaves room
// for the length.
TEST(DigestTest, EveryLengthAroundTheBlockEdgesMatchesOpenSsl) {
    // The length field fits after the one bit up to 55 bytes; from 56 it takes a block of its own.
    for (const std::size_t length : {0, 1, 54, 55, 56, 57, 63, 64, 65, 118, 119, 120, 121, 127, 128, 129, 191, 192,
                                     1000, 4096 + 55}) {
        const Data bytes = counting(length);
        for (const DigestAlgorithm algorithm : kAlgorithms) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", algorithm " << static_cast<int>(algorithm));
            EXPECT_EQ(digest(algorithm, bytes), openSslHash(algorithm, bytes));
        }
    }
}

// All three digests work on 64-byte blocks. HMAC pads a key of up to 64 bytes with zeros and
// hashes a longer one first, so 64 and 65 take different paths. The inner hash sees one block of
// key before the message: a 55-byte message makes it 119 bytes, the most that fits two blocks with
// padding.
TEST(DigestTest, HmacOverEveryDigestMatchesOpenSslForKeysAroundTheBlockSize) {
    for (const std::size_t keyLength : {0, 1, 20, 63, 64, 65, 131}) {
        for (const std::size_t messageLength : {0, 55, 64, 200}) {
            // Different seeds keep key and message apart even when both are 64 bytes long, so
            // swapping the two arguments would show.
            const Data key = counting(keyLength, 1), message = counting(messageLength, 2);
            for (const DigestAlgorithm algorithm : kAlgorithms) {
                SCOPED_TRACE(testing::Message() << "key " << keyLength << ", message " << messageLength
                                                << ", algorithm " << static_cast<int>(algorithm));
                EXPECT_EQ(hmac(algorithm, key, message), openSslHmac(algorithm, key, message));
            }
        }
    }
}

// These expected values do not come from OpenSSL, so they also catch a mistake in how the helpers
// above call it. SHA1 is covered by the comparison test instead.
TEST(DigestTest, HmacMatchesThePublishedVectors) {
    Data key25;
    // The key is the 25 bytes 0x01 to 0x19.
    for (std::uint8_t b = 1; b <= 25; ++b) key25.push_back(b);
    // Used with an 80-byte key for MD5 and a 131-byte key for SHA256, both over the 64-byte block,
    // so the key is hashed first in each.
    const std::string bigKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
    struct Case {
        DigestAlgorithm algorithm;
        Data key;
        Data message;
        const char* hex;
    };
    const Case cases[] = {
        // RFC 2202, HMAC-MD5.
        {DigestAlgorithm::MD5, Data(16, 0x0b), dataFromString("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {DigestAlgorithm::MD5, dataFromString("Jefe"), dataFromString("what do ya want for nothing?"),
         "750c783e6ab0b503eaa86e310a5db738"},
        {DigestAlgorithm::MD5, Data(16, 0xaa), Data(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {DigestAlgorithm::MD5, key25, Data(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
        {DigestAlgorithm::MD5, Data(80, 0xaa), dataFromString(bigKeyText), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        // RFC 4231, HMAC-SHA-256 (cases 1-4, 6 and 7).
        {DigestAlgorithm::SHA256, Data(20, 0x0b), dataFromString("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {DigestAlgorithm::SHA256, dataFromString("Jefe"), dataFromString("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {DigestAlgorithm::SHA256, Data(20, 0xaa), Data(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {DigestAlgorithm::SHA256, key25, Data(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {DigestAlgorithm::SHA256, Data(131, 0xaa), dataFromString(bigKeyText),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {DigestAlgorithm::SHA256, Data(131, 0xaa),
         dataFromString("This is a test using a larger than block-size key and a larger than block-size data. "
                        "The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        // The expected digest names the row in a failure, since the algorithm alone is shared by
        // several rows.
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(hexString(hmac(c.algorithm, c.key, c.message)), c.hex);
    }
}

} // namespace
} // namespace pf
