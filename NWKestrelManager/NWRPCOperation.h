#pragma once
// One numbered command of the pen's command channel: its argument block, the service whose
// command and data characteristics carry it, and how long its reply is. A value; copies
// carry every field. An operation marked `encrypted` travels inside the AES-128-CBC envelope
// (command 121) and its reply is opened again with decryptResponseData().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace kestrel {

class NWRPCOperation {
public:
    // The reply states its own length first (its first byte).
    static constexpr std::uint32_t kVariableResponseSize = 0xFFFFFFFF;
    static constexpr std::uint32_t kEnvelopeCommand = 121;

    NWRPCOperation() = default;
    NWRPCOperation(std::string name, std::uint32_t command, pf::Data data, std::string serviceUUIDString,
                   std::uint32_t responseSize, bool reliableWrite, bool encrypted = false);
    virtual ~NWRPCOperation() = default;
    NWRPCOperation(const NWRPCOperation&) = default;
    NWRPCOperation& operator=(const NWRPCOperation&) = default;

    static NWRPCOperation operationWithName(std::string name, std::uint32_t command, pf::Data data,
                                            std::string serviceUUIDString, std::uint32_t responseSize,
                                            bool reliableWrite);
    // A direct write of `data` to one characteristic: command 0, no service, no reply.
    static NWRPCOperation operationWithNameUUIDString(std::string name, std::string UUIDString, pf::Data data);

    bool reliableWrite() const { return reliableWrite_; }
    void setReliableWrite(bool v) { reliableWrite_ = v; }
    bool encrypted() const { return encrypted_; }
    void setEncrypted(bool v) { encrypted_ = v; }
    const std::string& name() const { return name_; }
    std::uint32_t command() const { return command_; }
    void setCommand(std::uint32_t v) { command_ = v; }
    std::uint32_t responseSize() const { return responseSize_; }
    void setResponseSize(std::uint32_t v) { responseSize_ = v; }
    const std::string& serviceUUIDString() const { return serviceUUIDString_; }
    const std::string& UUIDString() const { return UUIDString_; }
    void setUUIDString(std::string v) { UUIDString_ = std::move(v); }
    const pf::Data& data() const { return data_; }
    void setData(pf::Data v) { data_ = std::move(v); }
    const std::shared_ptr<const NWRPCOperation>& subOperation() const { return subOperation_; }

    // "cmd: %d data: %@ rsp: %d name: %@ encrypted: %d"
    std::string description() const;

    // Wraps this operation: subOperation becomes a copy of it, data the envelope, command
    // `command` and the reply size variable. False, and the operation unchanged, when the
    // cipher is unavailable.
    bool encryptDataForTransportWithCommand(std::uint32_t command);
    // The plain reply inside a reply envelope; empty input is returned unchanged. A reply
    // that cannot be opened (ciphertext not whole blocks, a stated length past its end)
    // gives nullopt and a log line.
    std::optional<pf::Data> decryptResponseData(const pf::Data& response) const;
    // Zero-pads `data` to whole blocks, draws an IV and replaces `data` with
    // [padded length + 16 (low byte), IV, ciphertext]. False, and `data` unchanged, when the
    // cipher is unavailable.
    static bool encryptDataAES_CBC(pf::Data& data);
    // Replaces `data` (IV, ciphertext) with the plain reply for a reply size of `expectedLength`.
    static bool decryptDataAES_CBC(pf::Data& data, std::uint32_t expectedLength);

private:
    bool reliableWrite_ = false;
    bool encrypted_ = false;
    std::string name_;
    std::uint32_t command_ = 0;
    std::uint32_t responseSize_ = 0;
    std::string serviceUUIDString_;
    std::string UUIDString_;
    pf::Data data_;
    std::shared_ptr<const NWRPCOperation> subOperation_;
};

} // namespace kestrel
