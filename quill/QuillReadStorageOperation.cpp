/*
 * Collects the payload from the data channel and judges it when the reply comes on the command
 * channel. Bytes gather in a private buffer and are published through data() only after the
 * reply's type, sequence number, error flag and the payload's length have all been checked. An
 * error on either channel finishes the operation at once.
 */
#include "quill/QuillReadStorageOperation.h"

#include "quill/QuillError.h"

namespace quill {

std::optional<pf::Data> QuillReadStorageOperation::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void QuillReadStorageOperation::discardCollectedData() {
    std::lock_guard lock(mutex_);
    dataFromDevice_.clear();
}

pf::Data QuillReadStorageOperation::serializedForm() const {
    return readCommandWithType(type(), sequenceNumber(), index(), range());
}

void QuillReadStorageOperation::commandChannelWrite(const std::optional<pf::Error>& error) {
    // A successful write finishes nothing: the operation stays open until the pen's reply arrives.
    if (error) finishWithError(error);
}

void QuillReadStorageOperation::dataChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
        return;
    }
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        // No payload, nor a late one ahead of it, outgrows a location: more is a pen flooding the channel.
        overflow = dataFromDevice_.size() + value.size() > QuillStorage::LocationSize;
        // A chunk that would pass the limit is dropped whole; one that fills the location exactly
        // is still accepted.
        if (!overflow) dataFromDevice_.insert(dataFromDevice_.end(), value.begin(), value.end());
    }
    // Finishing waits until the lock is released: the mutex is not recursive, so a completion that
    // called data() under it would deadlock.
    if (overflow) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed,
                                     "An unknown error occurred when attempting to read from the stylus"));
    }
}

void QuillReadStorageOperation::commandChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
        return;
    }
    const auto type = responseType(value);
    const auto sequence = readResponseSequence(value);
    const auto flag = readResponseErrorFlag(value);
    // The type is checked before the sequence number and the flag, since those fields mean nothing
    // in another kind of reply.
    if (type != QuillStorage::ReadReply || !flag) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed,
                                     "An unknown error occurred when attempting to read from the stylus"));
    } else if (sequence != sequenceNumber()) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed, "Command channel out of sequence"));
    } else if (*flag != 0) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed,
                                     "An unknown error occurred when attempting to read from the stylus"));
    } else {
        bool complete = false;
        {
            std::lock_guard lock(mutex_);
            // Anything else is not this range: bytes of an earlier read the pen answered late.
            complete = dataFromDevice_.size() == range().length;
            if (complete) data_ = dataFromDevice_;
        }
        if (!complete) {
            finishWithError(storageError(QuillErrorCode::StorageReadFailed,
                                         "An unknown error occurred when attempting to read from the stylus"));
            return;
        }
        // Success is announced after data_ is set, so whoever is told of it finds the bytes there.
        finishWithError(std::nullopt);
    }
}

}  // namespace quill
