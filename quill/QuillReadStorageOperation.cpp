#include "quill/QuillReadStorageOperation.h"

#include "quill/QuillError.h"

namespace quill {

std::optional<pf::Data> QuillReadStorageOperation::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

pf::Data QuillReadStorageOperation::serializedForm() const {
    return readCommandWithType(type(), sequenceNumber(), index(), range());
}

void QuillReadStorageOperation::commandChannelWrite(const std::optional<pf::Error>& error) {
    if (error) finishWithError(error);
}

void QuillReadStorageOperation::dataChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
        return;
    }
    std::lock_guard lock(mutex_);
    dataFromDevice_.insert(dataFromDevice_.end(), value.begin(), value.end());
}

void QuillReadStorageOperation::commandChannelRead(const pf::Data& value, const std::optional<pf::Error>& error) {
    if (error) {
        finishWithError(error);
        return;
    }
    const auto type = responseType(value);
    const auto sequence = readResponseSequence(value);
    const auto flag = readResponseErrorFlag(value);
    if (type != QuillStorage::ReadReply || !flag) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed,
                                     "An unknown error occurred when attempting to read from the stylus"));
    } else if (sequence != sequenceNumber()) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed, "Command channel out of sequence"));
    } else if (*flag != 0) {
        finishWithError(storageError(QuillErrorCode::StorageReadFailed,
                                     "An unknown error occurred when attempting to read from the stylus"));
    } else {
        {
            std::lock_guard lock(mutex_);
            data_ = dataFromDevice_;
        }
        finishWithError(std::nullopt);
    }
}

}  // namespace quill
