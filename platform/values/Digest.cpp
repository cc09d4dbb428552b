// MD5, SHA-1 and SHA-256 and HMAC over them, written here so that a start, which hashes two
// short texts, maps no crypto library.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "platform/values/Crypto.h"
#include "platform/values/Exception.h"

namespace pf {
namespace {

using std::rotl;

// Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would be
// shifted into the sign bit. Reading byte by byte also lets blocks start at any address.
std::uint32_t loadBig(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t loadLittle(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Bytes leave the word lowest first, and only their place depends on the order: 0x01020304 is
// stored as 01 02 03 04 big-endian and as 04 03 02 01 little-endian.
void storeWord(std::uint32_t word, bool bigEndian, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[bigEndian ? 3 - i : i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The working words added into the state, as a block ends.
void addWords(std::uint32_t* h, std::initializer_list<std::uint32_t> words) {
    // Sums wrap modulo 2^32, as the hashes require. `h` must have at least as many words as the
    // list.
    for (const std::uint32_t word : words) *h++ += word;
}

// Like the two structs after it, a stateless policy for Hasher: digest length, byte order,
// starting state and the function that folds one 64-byte block into that state.
struct Md5 {
    static constexpr std::size_t kLength = 16;
    static constexpr bool kBigEndian = false;
    static constexpr std::array<std::uint32_t, 4> kInitial{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        static constexpr std::uint32_t kSine[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        // The row is the round and the column the step modulo 4, so each row's four rotations
        // repeat four times within its round.
        static constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) m[i] = loadLittle(block + 4 * i);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            const int round = i / 16;
            std::uint32_t f;
            int g;
            // Each round mixes with its own function and reads all 16 message words once, in its
            // own order: round 0 goes 0, 1, 2, round 1 goes 1, 6, 11, round 2 goes 5, 8, 11 and
            // round 3 goes 0, 7, 14.
            switch (round) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
            }
            // Computed before the shift below, because it needs the old `a` and `b`.
            const std::uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[round][i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        addWords(h, {a, b, c, d});
    }
};

struct Sha1 {
    static constexpr std::size_t kLength = 20;
    static constexpr bool kBigEndian = true;
    static constexpr std::array<std::uint32_t, 5> kInitial{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                                           0xc3d2e1f0};

    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = loadBig(block + 4 * i);
        // Stretches the 16 message words to 80, each depending only on earlier ones, so the loop
        // must run upwards.
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            // The comma makes both assignments one statement, so every branch sets `f` and `k`
            // together.
            if (i < 20) f = (b & c) | (~b & d), k = 0x5a827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ed9eba1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
            else f = b ^ c ^ d, k = 0xca62c1d6;
            const std::uint32_t next = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        addWords(h, {a, b, c, d, e});
    }
};

struct Sha256 {
    static constexpr std::size_t kLength = 32;
    static constexpr bool kBigEndian = true;
    static constexpr std::array<std::uint32_t, 8> kInitial{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        static constexpr std::uint32_t kRound[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = loadBig(block + 4 * i);
        for (int i = 16; i < 64; ++i) {
            // Rotating left by 25 and 14 equals rotating right by 7 and 18. The last term is a
            // plain shift that drops its low bits, so it must not become a rotation.
            const std::uint32_t s0 = rotl(w[i - 15], 25) ^ rotl(w[i - 15], 14) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotl(w[i - 2], 15) ^ rotl(w[i - 2], 13) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // v[0] to v[7] are the working words a to h; `h` itself stays untouched until the final
        // addition.
        std::uint32_t v[8];
        std::memcpy(v, h, sizeof v);
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t e = v[4], a = v[0];
            // The left rotations by 26, 21 and 7 are right rotations by 6, 11 and 25; those of `a`
            // below, by 30, 19 and 10, are right rotations by 2, 13 and 22.
            const std::uint32_t t1 = v[7] + (rotl(e, 26) ^ rotl(e, 21) ^ rotl(e, 7)) + ((e & v[5]) ^ (~e & v[6])) +
                                     kRound[i] + w[i];
            const std::uint32_t t2 = (rotl(a, 30) ^ rotl(a, 19) ^ rotl(a, 10)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
            // Moves every word one place up; the ranges overlap, hence memmove. The old v[7] is
            // overwritten, but `t1` already includes it. v[4] now holds the old v[3], to which
            // `t1` is added.
            std::memmove(v + 1, v, 7 * sizeof v[0]);
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
};

// The Merkle-Damgard frame the three share: 64-byte blocks, a one bit, zeros, and the
// message's length in bits in the hash's byte order.
template <class Hash>
class Hasher {
public:
    static constexpr std::size_t kBlock = 64;

    // May be called repeatedly, and how the message is split does not change the digest. With 10
    // bytes buffered, an update of 130 uses 54 to complete the block, compresses 64 straight from
    // the caller's memory and keeps the last 12.
    void update(ByteView bytes) {
        const std::uint8_t* p = bytes.data();
        std::size_t left = bytes.size();
        total_ += left;
        if (used_ > 0) {
            const std::size_t take = std::min(left, kBlock - used_);
            std::memcpy(block_.data() + used_, p, take);
            used_ += take;
            p += take;
            left -= take;
            // The block is still partial, so there is nothing to compress yet.
            if (used_ < kBlock) return;
            Hash::compress(state_.data(), block_.data());
            used_ = 0;
        }
        for (; left >= kBlock; p += kBlock, left -= kBlock) Hash::compress(state_.data(), p);
        if (left > 0) std::memcpy(block_.data(), p, left);
        // Always below kBlock here, which guarantees finish() room for its 0x80 byte.
        used_ = left;
    }

    // Ends the message and may be called once per hasher: the padding goes into the same block and
    // state, and neither is reset.
    Data finish() {
        // Taken from the message bytes alone; the padding below bypasses update() and so is never
        // counted.
        const std::uint64_t bits = total_ * 8;
        block_[used_++] = 0x80;
        // The last 8 bytes are reserved for the length. A 55-byte tail reaches 56 with the marker
        // and still fits; a 56-byte tail reaches 57, so this block is zero-filled and compressed,
        // and the length goes into another.
        if (used_ > kBlock - 8) {
            std::memset(block_.data() + used_, 0, kBlock - used_);
            Hash::compress(state_.data(), block_.data());
            used_ = 0;
        }
        std::memset(block_.data() + used_, 0, kBlock - 8 - used_);
        for (int i = 0; i < 8; ++i) {
            // Byte i of the length, counted from the lowest, goes to position 63 - i for
            // big-endian hashes and 56 + i for MD5.
            block_[Hash::kBigEndian ? kBlock - 1 - i : kBlock - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        Hash::compress(state_.data(), block_.data());
        Data out(Hash::kLength);
        // Every state word is written, so kLength must be four times the number of words: 4, 5 and
        // 8 words give 16, 20 and 32 bytes.
        for (std::size_t i = 0; i < state_.size(); ++i) storeWord(state_[i], Hash::kBigEndian, out.data() + 4 * i);
        return out;
    }

private:
    // kInitial is constexpr, so its const must be removed to get a state that can change.
    std::remove_const_t<decltype(Hash::kInitial)> state_ = Hash::kInitial;
    std::array<std::uint8_t, kBlock> block_{};
    // Bytes waiting in block_, from 0 to 63 between calls.
    std::size_t used_ = 0;
    // Message length in bytes over all updates.
    std::uint64_t total_ = 0;
};

template <class Hash>
Data hashOf(ByteView bytes) {
    Hasher<Hash> hasher;
    hasher.update(bytes);
    return hasher.finish();
}

template <class Hash>
Data hmacOf(ByteView key, ByteView message) {
    constexpr std::size_t kBlock = Hasher<Hash>::kBlock;
    // Starts as zeros, which pad a key shorter than a block; an empty key stays all zeros.
    std::array<std::uint8_t, kBlock> padded{};
    // A key of exactly 64 bytes is used as it is; from 65 bytes on, its digest takes its place.
    if (key.size() > kBlock) {
        const Data shortened = hashOf<Hash>(key);
        std::memcpy(padded.data(), shortened.data(), shortened.size());
    } else if (key.size() > 0) {
        std::memcpy(padded.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, kBlock> pad;
    // `padded` itself stays unchanged, since the outer pad is derived from it again further down.
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = padded[i] ^ 0x36;
    Hasher<Hash> inner;
    inner.update(ByteView(pad.data(), pad.size()));
    inner.update(message);
    const Data innerDigest = inner.finish();
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = padded[i] ^ 0x5c;
    Hasher<Hash> outer;
    outer.update(ByteView(pad.data(), pad.size()));
    // The outer hash covers the inner digest, not the message, so the inner one must be finished
    // first.
    outer.update(innerDigest);
    return outer.finish();
}

} // namespace

Data digest(DigestAlgorithm algorithm, ByteView bytes) {
    switch (algorithm) {
    case DigestAlgorithm::MD5: return hashOf<Md5>(bytes);
    case DigestAlgorithm::SHA1: return hashOf<Sha1>(bytes);
    case DigestAlgorithm::SHA256: return hashOf<Sha256>(bytes);
    }
    // Reached only by a value cast from outside the enum, as every enumerator returns above.
    throw Exception(kInvalidArgumentException, "unknown digest algorithm");
}

Data hmac(DigestAlgorithm algorithm, ByteView key, ByteView message) {
    switch (algorithm) {
    case DigestAlgorithm::MD5: return hmacOf<Md5>(key, message);
    case DigestAlgorithm::SHA1: return hmacOf<Sha1>(key, message);
    case DigestAlgorithm::SHA256: return hmacOf<Sha256>(key, message);
    }
    throw Exception(kInvalidArgumentException, "unknown digest algorithm");
}

std::string hexDigest(DigestAlgorithm algorithm, ByteView bytes) { return hexString(digest(algorithm, bytes)); }

std::string hexString(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        out.push_back(kDigits[bytes.data()[i] >> 4]);
        out.push_back(kDigits[bytes.data()[i] & 0x0F]);
    }
    return out;
}

} // namespace pf
