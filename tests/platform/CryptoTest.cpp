/*
 * Checks digests, HMAC, AES, random bytes and UUIDs, mostly against tables of known answers
 * written in hex. fromHex turns those answers into bytes, so most comparisons cover whole buffers.
 * The AES tests share one plain text, two keys and one IV; one table runs in both directions, and
 * another holds input that must be refused with a given error code. Random bytes and new UUIDs
 * have no fixed answer, so they are checked for length or shape and for being different from one
 * another.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/values/Crypto.h"
#include "platform/values/Uuid.h"

namespace pf {
namespace {

// Takes two digits at a time, so "0fa0" gives the bytes 0x0f and 0xa0. The loop bound silently
// drops an odd last digit, and std::stoi throws if a pair holds no number at all, which would end
// the test with an exception.
Data fromHex(std::string_view hex) {
    Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // std::stoi takes a std::string, so each pair is copied out of the view first.
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(CryptoTest, DigestsMatchPublishedVectors) {
    struct Case {
        DigestAlgorithm algorithm;
        std::string message;
        const char* hex;
    };
    const Case cases[] = {
        // RFC 1321 test suite.
        {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {DigestAlgorithm::MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {DigestAlgorithm::MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {DigestAlgorithm::MD5,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180: "abc" and the 448-bit message.
        {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestAlgorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    // Each message goes through both entry points: hexDigest must give lower-case text, and digest
    // the raw bytes of the same value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(hexDigest(c.algorithm, c.message), c.hex);
        EXPECT_EQ(digest(c.algorithm, dataFromString(c.message)), fromHex(c.hex));
    }
    // Each byte takes two digits, so the leading zeros of 0x00 and 0x0f have to survive.
    EXPECT_EQ(hexString(Data{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(CryptoTest, HmacSha1MatchesRfc2202) {
    Data key4;
    // The key counts up from 0x01 to 0x19, which makes 25 bytes.
    for (std::uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
    struct Case {
        Data key;
        Data message;
        const char* hex;
    };
    // The parentheses matter: Data(20, 0x0b) is 20 bytes of 0x0b, while braces would make a list
    // of two bytes. The 80-byte keys are longer than SHA-1's 64-byte block, so HMAC first hashes
    // them down to 20 bytes.
    const Case cases[] = {
        {Data(20, 0x0b), dataFromString("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {dataFromString("Jefe"), dataFromString("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Data(20, 0xaa), Data(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, Data(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Data(20, 0x0c), dataFromString("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Data(80, 0xaa), dataFromString("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Data(80, 0xaa),
         dataFromString("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexString(hmac(DigestAlgorithm::SHA1, c.key, c.message)), c.hex);
    }
    // RFC 2104 allows an empty key and message.
    EXPECT_EQ(hexString(hmac(DigestAlgorithm::SHA1, Data{}, Data{})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

// NIST SP 800-38A, appendix F: the same four plaintext blocks under each mode and key.
const char* const kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// The cipher functions take no key size, so the length of the key picks the variant: 32 digits are
// 16 bytes for AES-128, and the 64 digits of kKey256 are 32 bytes for AES-256.
const char* const kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// One block long, 16 bytes, as CBC needs.
const char* const kIv = "000102030405060708090a0b0c0d0e0f";

TEST(CryptoTest, AesMatchesSp800_38aVectorsBothWays) {
    struct Case {
        const char* name;
        CipherMode mode;
        const char* key;
        const char* iv;
        const char* cipher;
    };
    const Case cases[] = {
        {"ECB-AES128", CipherMode::ECB, kKey128, "",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"ECB-AES256", CipherMode::ECB, kKey256, "",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {"CBC-AES128", CipherMode::CBC, kKey128, kIv,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CBC-AES256", CipherMode::CBC, kKey256, kIv,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Data key = fromHex(c.key), iv = fromHex(c.iv), plain = fromHex(kSp800Plain);
        // Padding::None keeps the result at the 64 bytes of the four plain blocks. With PKCS7 a
        // fifth block would follow and the comparison would fail.
        EXPECT_EQ(aesEncrypt(c.mode, Padding::None, key, iv, plain), fromHex(c.cipher));
        // Starts from the published cipher text and not from the result above, so an error common
        // to both directions cannot cancel itself out.
        EXPECT_EQ(aesDecrypt(c.mode, Padding::None, key, iv, fromHex(c.cipher)), plain);
    }
}

TEST(CryptoTest, Pkcs7PaddingAddsOneToSixteenBytesAndRoundTrips) {
    const Data key = fromHex(kKey256);
    // The lengths lie on and around the block edges, where the amount of padding jumps.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 32u}) {
        SCOPED_TRACE(length);
        const Data plain(length, 0x5a);
        const auto cipher = aesEncrypt(CipherMode::ECB, Padding::PKCS7, key, {}, plain);
        ASSERT_TRUE(cipher);
        // The padding is never empty: length 15 gets 1 byte and ends at 16, while length 16 gets a
        // whole extra block and ends at 32. Without that block, decryption could not tell padding
        // from data.
        const std::size_t pad = 16 - length % 16;
        EXPECT_EQ(cipher->size(), length + pad);
        // The padding is exactly `pad` bytes of value `pad`.
        Data padded = plain;
        padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
        // Decrypting with Padding::None leaves the padding bytes in place, so they can be
        // compared; the PKCS7 call after it must strip them again.
        EXPECT_EQ(aesDecrypt(CipherMode::ECB, Padding::None, key, {}, *cipher), padded);
        EXPECT_EQ(aesDecrypt(CipherMode::ECB, Padding::PKCS7, key, {}, *cipher), plain);
    }
    const Data iv = fromHex(kIv);
    // Fourteen characters leave two bytes of padding in a single block. The text is passed
    // directly here, not as Data.
    const auto cbc = aesEncrypt(CipherMode::CBC, Padding::PKCS7, key, iv, "attack at dawn");
    ASSERT_TRUE(cbc);
    EXPECT_EQ(aesDecrypt(CipherMode::CBC, Padding::PKCS7, key, iv, *cbc), dataFromString("attack at dawn"));
}

TEST(CryptoTest, AesReportsUnusableInput) {
    // Decrypting badlyPadded gives this block back. Its last byte is 0, while a PKCS#7 padding
    // byte lies between 1 and 16.
    const Data key16 = fromHex(kKey128), iv = fromHex(kIv), block(16, 0);
    // A block whose last byte cannot be PKCS#7 padding.
    const Data badlyPadded = *aesEncrypt(CipherMode::ECB, Padding::None, key16, {}, block);
    struct Case {
        const char* name;
        bool encrypt;
        CipherMode mode;
        Padding padding;
        Data key, iv, input;
        CryptoErrorCode code;
    };
    // Each row breaks one rule and keeps the rest valid, so the code tells which check refused it.
    // The empty cipher text counts as BadPadding and not as NotBlockAligned: zero is a multiple of
    // 16, but PKCS#7 output has at least one block.
    const Case cases[] = {
        {"15-byte key", true, CipherMode::ECB, Padding::PKCS7, Data(15, 1), {}, block, CryptoErrorCode::InvalidKeyOrIv},
        {"empty key", false, CipherMode::ECB, Padding::None, {}, {}, block, CryptoErrorCode::InvalidKeyOrIv},
        {"33-byte key", true, CipherMode::CBC, Padding::None, Data(33, 1), iv, block, CryptoErrorCode::InvalidKeyOrIv},
        {"short IV", true, CipherMode::CBC, Padding::None, key16, Data(8, 0), block, CryptoErrorCode::InvalidKeyOrIv},
        {"IV for ECB", true, CipherMode::ECB, Padding::None, key16, iv, block, CryptoErrorCode::InvalidKeyOrIv},
        {"unpadded 15 bytes", true, CipherMode::ECB, Padding::None, key16, {}, Data(15, 0), CryptoErrorCode::NotBlockAligned},
        {"unpadded 17 bytes", true, CipherMode::CBC, Padding::None, key16, iv, Data(17, 0), CryptoErrorCode::NotBlockAligned},
        {"cipher text of 17", false, CipherMode::CBC, Padding::PKCS7, key16, iv, Data(17, 0), CryptoErrorCode::NotBlockAligned},
        {"empty cipher text", false, CipherMode::ECB, Padding::PKCS7, key16, {}, {}, CryptoErrorCode::BadPadding},
        {"bad padding", false, CipherMode::ECB, Padding::PKCS7, key16, {}, badlyPadded, CryptoErrorCode::BadPadding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that an error left by an earlier one cannot satisfy the
        // checks.
        Error error;
        const auto result = c.encrypt ? aesEncrypt(c.mode, c.padding, c.key, c.iv, c.input, &error)
                                      : aesDecrypt(c.mode, c.padding, c.key, c.iv, c.input, &error);
        EXPECT_FALSE(result);
        EXPECT_EQ(error.domain(), kCryptoErrorDomain);
        EXPECT_EQ(error.code(), static_cast<std::int64_t>(c.code));
        EXPECT_FALSE(error.localizedDescription().empty());
    }
    // Unpadded empty input is a whole number of blocks: zero.
    EXPECT_EQ(aesEncrypt(CipherMode::ECB, Padding::None, key16, {}, Data{}), Data{});
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
    const auto a = randomBytes(32);
    const auto b = randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two equal draws of 32 bytes have a chance of 1 in 2^256, so the comparison does not fail by
    // accident.
    EXPECT_NE(*a, *b);
    // Asking for nothing is no failure: the result holds empty Data and is not nullopt.
    EXPECT_EQ(randomBytes(0), Data{});
}

// Upper-case hex digits (h), hyphens, the version digit 4 and the variant digit (v).
bool isCanonicalVersion4(std::string_view text) {
    constexpr std::string_view kShape = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
    // Equal lengths also keep the index inside both strings in the loop below.
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The variant fixes the top two bits of its digit at 10, which leaves 1000 to 1011, that
        // is 8, 9, A or B. Hyphens and the version digit take the last branch and must match the
        // shape literally.
        const bool ok = kShape[i] == 'h'   ? std::string_view("0123456789ABCDEF").find(c) != std::string_view::npos
                        : kShape[i] == 'v' ? std::string_view("89AB").find(c) != std::string_view::npos
                                           : c == kShape[i];
        if (!ok) return false;
    }
    return true;
}

TEST(UuidTest, NewUuidsAreVersion4InUpperCaseCanonicalText) {
    const Uuid first = Uuid::create();
    for (int i = 0; i < 50; ++i) {
        const Uuid uuid = Uuid::create();
        EXPECT_TRUE(isCanonicalVersion4(uuid.string())) << uuid.string();
        EXPECT_EQ(Uuid::parse(uuid.string()), uuid);
        // Compared with the one made before the loop, so a generator that repeats its first value
        // is caught.
        EXPECT_NE(uuid, first);
    }
}

TEST(UuidTest, ParseAcceptsOnlyCanonicalText) {
    // Lower-case digits are accepted on input, but string() below writes upper case.
    const auto parsed = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    // Bytes follow the order of the text: the first pair of digits is byte 0 and the last pair is
    // byte 15.
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(parsed->bytes()[15], 0x5F);
    EXPECT_EQ(parsed->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // From the missing hyphen on, the entries have the full 36 characters, so a check of the
    // length alone would let them through.
    const char* const invalid[] = {
        "",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // one digit short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",   // one too many
        "E621E1F8C36C-495A-93FC-0C247A3E6E5F0",    // hyphen missing
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",    // hyphen misplaced
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",    // not hexadecimal
        "{621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
    };
    for (const char* text : invalid) EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
}

} // namespace
} // namespace pf
