#pragma once
// Writes bytes into a range of one storage location: the command, then the payload in
// chunks of 20 bytes, each sent when the previous one was acknowledged, then the pen's write
// reply ends the operation. A chunk acknowledged with an error, a reply of another type or
// one too short to read are errors.

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "quill/QuillStorageOperation.h"

namespace quill {

class QuillWriteStorageOperation : public QuillStorageOperation {
public:
    QuillWriteStorageOperation(QuillStorageChannels channels, std::uint8_t sequenceNumber, std::uint8_t index,
                               QuillStorageRange range, std::string errorDescription, std::optional<pf::Data> dataToWrite,
                               std::size_t maxDataLength = std::numeric_limits<std::size_t>::max(),
                               std::int64_t maxDataLengthExceededErrorCode = 0);

    const std::optional<pf::Data>& dataToWrite() const { return dataToWrite_; }
    std::size_t maxDataLength() const { return maxDataLength_; }
    std::size_t bytesWritten() const;

    void commandChannelWrite(const std::optional<pf::Error>& error) override;
    void dataChannelWrite(const std::optional<pf::Error>& error) override;
    void commandChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) override;
    pf::Data serializedForm() const override;

protected:
    std::optional<pf::Error> checkPreconditions() override;
    virtual pf::Error maxDataLengthExceededError() const;
    std::int64_t maxDataLengthExceededErrorCode() const { return maxDataLengthExceededErrorCode_; }
    void appendToDataToWrite(std::uint8_t byte) { dataToWrite_->push_back(byte); }

private:
    void writeNextChunk();

    std::optional<pf::Data> dataToWrite_;
    const std::size_t maxDataLength_;
    const std::int64_t maxDataLengthExceededErrorCode_;
    mutable std::mutex mutex_;
    std::size_t bytesWritten_ = 0;
};

}  // namespace quill
