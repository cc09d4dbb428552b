/*
 * Wraps an operation in an AES-CBC envelope and opens the encrypted replies to it. Wrapping keeps
 * a copy of the plain operation in subOperation_ and turns the object itself into the carrier,
 * with a new command, data and response size. decryptResponseData reads the expected reply length
 * from that copy, so replies go to the same object that was wrapped.
 */
#include "NWKestrelManager/NWRPCOperation.h"

#include <array>

#include "NWKestrelManager/NWDataHelper.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"

namespace kestrel {

namespace {

constexpr std::array<std::uint8_t, 16> kEnvelopeKey = {0x5d, 0x2e, 0x9a, 0x41, 0xc0, 0x7b, 0x36, 0xf8,
                                                       0xe1, 0xa9, 0x4d, 0x0b, 0x72, 0xc5, 0xf6, 0x13};
constexpr std::size_t kBlock = 16;

pf::ByteView key() { return pf::ByteView(kEnvelopeKey.data(), kEnvelopeKey.size()); }

} // namespace

// The plain text is the command, a reply size byte (0xFF for variable), a data size byte and the
// data. No member changes until encryption has succeeded, so a failure leaves the operation as it
// was.
bool NWRPCOperation::encryptDataForTransportWithCommand(std::uint32_t command) {
    pf::Data plain = NWDataHelper::dataWith16(static_cast<std::uint16_t>(command_));
    plain.push_back(responseSize_ == kVariableResponseSize ? 0xFF : static_cast<std::uint8_t>(responseSize_));
    plain.push_back(static_cast<std::uint8_t>(data_.size()));
    plain.insert(plain.end(), data_.begin(), data_.end());
    if (!encryptDataAES_CBC(plain)) return false;
    // Must come before the assignments below, after which the members describe the carrier and no
    // longer the inner call.
    subOperation_ = std::make_shared<const NWRPCOperation>(*this);
    data_ = std::move(plain);
    command_ = command;
    responseSize_ = kVariableResponseSize;
    return true;
}

bool NWRPCOperation::encryptDataAES_CBC(pf::Data& data) {
    pf::Data padded = data;
    NWDataHelper::padDataTo16(padded);
    const pf::Data iv = NWDataHelper::randomDataOfLength(kBlock);
    // Whole blocks under a 16-byte key and IV: only a cipher that cannot be loaded refuses them.
    pf::Error error;
    const auto cipher = pf::aesEncrypt(pf::CipherMode::CBC, pf::Padding::None, key(), iv, padded, &error);
    if (!cipher) {
        pf::logf(pf::LogLevel::Error, "NWKestrelManager: no envelope: %s", error.localizedDescription().c_str());
        return false;
    }
    pf::Data envelope;
    // Counts the IV and cipher but not itself: 7 plain bytes pad to 16, so this byte is 32 and the
    // envelope 33 bytes long.
    envelope.push_back(static_cast<std::uint8_t>(padded.size() + kBlock));
    envelope.insert(envelope.end(), iv.begin(), iv.end());
    envelope.insert(envelope.end(), cipher->begin(), cipher->end());
    data = std::move(envelope);
    return true;
}

// Expects the IV followed by whole cipher blocks, without the leading count that a sent envelope
// has. On failure the caller's data is untouched.
bool NWRPCOperation::decryptDataAES_CBC(pf::Data& data, std::uint32_t expectedLength) {
    if (data.size() < kBlock || (data.size() - kBlock) % kBlock != 0) {
        pf::logf(pf::LogLevel::Warning, "NWKestrelManager: encrypted reply of %zu bytes is not whole blocks", data.size());
        return false;
    }
    const pf::Data iv(data.begin(), data.begin() + kBlock);
    const pf::Data cipher(data.begin() + kBlock, data.end());
    pf::Data plain = pf::aesDecrypt(pf::CipherMode::CBC, pf::Padding::None, key(), iv, cipher).value_or(pf::Data{});
    std::size_t from = 0;
    std::size_t length = expectedLength;
    // A variable reply states its length in its first plain byte: with 32 bytes decrypted, a 20
    // there yields bytes 1 to 20, while a 32 would need 33 bytes and is refused.
    if (expectedLength == kVariableResponseSize) {
        from = 1;
        length = plain.empty() ? 0 : plain[0];
    }
    // The stated length comes from the pen: it may not reach past what was decrypted.
    if (plain.size() < from + length) {
        pf::logf(pf::LogLevel::Warning, "NWKestrelManager: encrypted reply states %zu bytes but holds %zu",
                 length, plain.size() - std::min(plain.size(), from));
        return false;
    }
    data.assign(plain.begin() + static_cast<std::ptrdiff_t>(from),
                plain.begin() + static_cast<std::ptrdiff_t>(from + length));
    return true;
}

// An empty response passes through as it is; nullopt means that the reply could not be opened.
std::optional<pf::Data> NWRPCOperation::decryptResponseData(const pf::Data& response) const {
    if (response.empty()) return response;
    pf::Data plain = response;
    const std::uint32_t size = subOperation_ ? subOperation_->responseSize() : responseSize_;
    if (!decryptDataAES_CBC(plain, size)) return std::nullopt;
    return plain;
}

} // namespace kestrel
