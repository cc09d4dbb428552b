/*
 * Builds pen commands as plain values and renders one as a line of text. Nothing is written to the
 * pen here; NWRPCChannel reads the fields and does the sending.
 */
#include "NWKestrelManager/NWRPCOperation.h"

#include <cstdio>

namespace kestrel {

NWRPCOperation::NWRPCOperation(std::string name, std::uint32_t command, pf::Data data, std::string serviceUUIDString,
                               std::uint32_t responseSize, bool reliableWrite, bool encrypted)
    : reliableWrite_(reliableWrite),
      encrypted_(encrypted),
      name_(std::move(name)),
      command_(command),
      responseSize_(responseSize),
      serviceUUIDString_(std::move(serviceUUIDString)),
      data_(std::move(data)) {}

NWRPCOperation NWRPCOperation::operationWithName(std::string name, std::uint32_t command, pf::Data data,
                                                 std::string serviceUUIDString, std::uint32_t responseSize,
                                                 bool reliableWrite) {
    return NWRPCOperation(std::move(name), command, std::move(data), std::move(serviceUUIDString), responseSize,
                          reliableWrite);
}

NWRPCOperation NWRPCOperation::operationWithNameUUIDString(std::string name, std::string UUIDString, pf::Data data) {
    NWRPCOperation operation(std::move(name), 0, std::move(data), "", 0, false);
    // Set afterwards, because the constructor takes no characteristic UUID.
    operation.UUIDString_ = std::move(UUIDString);
    return operation;
}

std::string NWRPCOperation::description() const {
    std::string hex = "<";
    char byte[4];
    for (std::size_t i = 0; i < data_.size(); ++i) {
        // Groups the bytes in fours: 01 02 03 04 05 prints as "<01020304 05>", and an empty block
        // as "<>".
        if (i > 0 && i % 4 == 0) hex += ' ';
        std::snprintf(byte, sizeof byte, "%02x", data_[i]);
        hex += byte;
    }
    hex += '>';
    // The signed cast makes kVariableResponseSize print as -1 instead of 4294967295. The argument
    // bytes appear in full, so the text reveals whatever data_ holds.
    return "cmd: " + std::to_string(command_) + " data: " + hex + " rsp: " +
           std::to_string(static_cast<std::int32_t>(responseSize_)) + " name: " + name_ +
           " encrypted: " + (encrypted_ ? "1" : "0");
}

} // namespace kestrel
