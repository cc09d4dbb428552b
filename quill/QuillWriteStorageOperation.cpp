/*
 * Drives a write to the pen's storage as a chain of callbacks. checkPreconditions refuses missing,
 * mismatched or oversized data. After that the acknowledged command triggers the first chunk and
 * each acknowledged chunk the next, through writeNextChunk. The reply read on the command channel
 * ends the operation, with success or a storage error, while a callback that brings an error ends
 * it at once. The position in the payload is shared state and is kept under the mutex.
 */
#include "quill/QuillWriteStorageOperation.h"

#include <algorithm>

#include "platform/values/Text.h"
#include "quill/QuillError.h"

namespace quill {

QuillWriteStorageOperation::QuillWriteStorageOperation(QuillStorageChannels channels, std::uint8_t sequenceNumber,
                                                       std::uint8_t index, QuillStorageRange range,
                                                       std::string errorDescription, std::optional<pf::Data> dataToWrite,
                                                       std::size_t maxDataLength, std::int64_t maxDataLengthExceededErrorCode)
    : QuillStorageOperation(std::move(channels), sequenceNumber, index, range, std::move(errorDescription)),
      dataToWrite_(std::move(dataToWrite)),
      maxDataLength_(maxDataLength),
      maxDataLengthExceededErrorCode_(maxDataLengthExceededErrorCode) {}

// Counts the bytes taken for sending, so a chunk is included before the pen has acknowledged it.
std::size_t QuillWriteStorageOperation::bytesWritten() const {
    std::lock_guard lock(mutex_);
    return bytesWritten_;
}

// Presence is tested before the sizes because those tests dereference the optional. A payload of
// exactly maxDataLength_ bytes passes.
std::optional<pf::Error> QuillWriteStorageOperation::checkPreconditions() {
    if (auto error = QuillStorageOperation::checkPreconditions()) return error;
    if (!dataToWrite_) {
        return storageError(QuillErrorCode::StorageDataMismatch, "There is no data to write to the stylus");
    }
    // The range goes into the command while the chunks are cut from the payload, so the two
    // lengths must agree: 10 bytes for a range of 12 are refused here.
    if (dataToWrite_->size() != range().length) {
        return storageError(QuillErrorCode::StorageDataMismatch,
                            pf::formatC("The data you are trying to write (%lu) does not match the length of the range "
                                        "you are writing into (%lu)",
                                        static_cast<unsigned long>(dataToWrite_->size()),
                                        static_cast<unsigned long>(range().length)));
    }
    if (dataToWrite_->size() > maxDataLength_) return maxDataLengthExceededError();
    return std::nullopt;
}

pf::Error QuillWriteStorageOperation::maxDataLengthExceededError() const {
    return storageError(maxDataLengthExceededErrorCode_, "Data exceeded maximum length");
}

// An absent payload is serialized as an empty one, so this can be called even when
// checkPreconditions would fail.
pf::Data QuillWriteStorageOperation::serializedForm() const {
    return writeCommandWithType(type(), sequenceNumber(), index(), range(), dataToWrite_.value_or(pf::Data{}));
}

// A payload of 45 bytes goes out as 20, 20 and 5. The call after the last acknowledgement finds
// nothing remaining and returns without finishing, because the end comes with the pen's reply in
// commandChannelRead.
void QuillWriteStorageOperation::writeNextChunk() {
    pf::Data chunk;
    {
        std::lock_guard lock(mutex_);
        const std::size_t remaining = dataToWrite_->size() - bytesWritten_;
        if (remaining == 0) return;
        const std::size_t size = std::min<std::size_t>(QuillStorage::ChunkSize, remaining);
        const auto from = dataToWrite_->begin() + static_cast<std::ptrdiff_t>(bytesWritten_);
        chunk.assign(from, from + static_cast<std::ptrdiff_t>(size));
        // Advanced before sending, so that an acknowledgement arriving early already finds the new
        // position and does not repeat the chunk.
        bytesWritten_ += size;
    }
    // Sent with the lock released: a callback that re-entered writeNextChunk on this thread would
    // otherwise lock the non-recursive mutex twice.
    send(false, chunk);
}

void QuillWriteStorageOperation::commandChannelWrite(const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
    } else {
        writeNextChunk();
    }
}

void QuillWriteStorageOperation::dataChannelWrite(const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
    } else {
        writeNextChunk();
    }
}

void QuillWriteStorageOperation::commandChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
        return;
    }
    const auto type = responseType(value);
    const auto sequence = writeResponseSequence(value);
    const auto flag = writeResponseErrorFlag(value);
    // The flag must be known to be present before the switch below dereferences it.
    if (type != QuillStorage::WriteReply || !flag) {
        finishWithError(storageError(QuillErrorCode::StorageWriteFailed, "Unknown error trying to write to the stylus"));
        return;
    }
    // A reply with another sequence number does not answer this command, so it fails the operation
    // even when its flag says success.
    if (sequence != sequenceNumber()) {
        finishWithError(storageError(QuillErrorCode::StorageCommandRejected, "Command channel sequence out of order"));
        return;
    }
    switch (*flag) {
        // Flag 0 is success: finishing without an error completes the operation.
        case 0: finishWithError(std::nullopt); break;
        case 1: finishWithError(storageError(QuillErrorCode::StorageCommandRejected, "Unknown command sent to device")); break;
        case 2: finishWithError(storageError(QuillErrorCode::StorageIndexOutOfBounds, "Storage index out of bounds for write")); break;
        case 3: finishWithError(storageError(QuillErrorCode::StorageRangeOutOfBounds, "Storage range out of bounds for write")); break;
        case 4: finishWithError(storageError(QuillErrorCode::StorageChecksum, "Invalid checksum for write")); break;
        default: finishWithError(storageError(QuillErrorCode::StorageWriteFailed, "Unknown error trying to write to the stylus"));
    }
}

}  // namespace quill
