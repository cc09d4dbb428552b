/*
 * Holds what the storage commands share: it checks that a command can be sent, writes its packet
 * on the command channel and counts the acknowledgements still due. A subclass supplies the packet
 * through `serializedForm` and overrides the channel events it cares about. Its later writes
 * should go through `send` too, or the count will not match.
 */
#include "quill/QuillStorageOperation.h"

#include "platform/values/Text.h"
#include "quill/QuillError.h"

namespace quill {

QuillStorageOperation::QuillStorageOperation(QuillStorageChannels channels, std::uint8_t sequenceNumber,
                                             std::uint8_t index, QuillStorageRange range, std::string errorDescription)
    : QuillStylusOperation(std::move(errorDescription)),
      channels_(std::move(channels)),
      sequenceNumber_(sequenceNumber),
      index_(index),
      range_(range) {}

pf::Error QuillStorageOperation::storageError(std::int64_t code, const std::string& reason) const {
    return quillErrorWithCode(code, errorDescription(), reason);
}

std::optional<pf::Error> QuillStorageOperation::checkPreconditions() {
    if (!channels_.radio || !channels_.dataCharacteristic || !channels_.commandCharacteristic) {
        return storageError(QuillErrorCode::StorageNotDiscovered,
                            "Haven't discovered characteristics from device yet. Please try again.");
    }
    // Indexes 0 to 9 pass.
    if (index_ > QuillStorage::MaxIndex) {
        return storageError(QuillErrorCode::StorageIndexOutOfBounds,
                            pf::formatC("Storage index %hhu is out of bounds for %s storage type (max %lu index)", index_,
                                        type_ == QuillStorage::TypeEphemeral ? "Ephemeral" : "Permanent",
                                        static_cast<unsigned long>(QuillStorage::MaxIndex)));
    }
    // Added in 64 bits, as a large location and length could wrap round in 32 and pass. Location
    // 100 with length 28 ends at 128 and is accepted; length 29 is not.
    if (std::uint64_t{range_.location} + range_.length > QuillStorage::LocationSize) {
        return storageError(
            QuillErrorCode::StorageRangeOutOfBounds,
            pf::formatC("Storage range { location: %lu, length: %lu } is out of bounds for storage location (size is %lu bytes)",
                        static_cast<unsigned long>(range_.location), static_cast<unsigned long>(range_.length),
                        static_cast<unsigned long>(QuillStorage::LocationSize)));
    }
    return std::nullopt;
}

void QuillStorageOperation::performAsynchronousTask() { send(true, serializedForm()); }

void QuillStorageOperation::send(bool commandChannel, const pf::Data& value) {
    // Counted before the write goes out, so an acknowledgement arriving on another queue finds it
    // already there.
    ++awaited_[commandChannel ? 0 : 1];
    channels_.radio->writeValue(value, commandChannel ? channels_.commandCharacteristic : channels_.dataCharacteristic);
}

// The four events do nothing by default, so a subclass overrides only those it waits for.
void QuillStorageOperation::commandChannelWrite(const std::optional<pf::Error>&) {}
void QuillStorageOperation::dataChannelWrite(const std::optional<pf::Error>&) {}
void QuillStorageOperation::commandChannelRead(const pf::Data&, const std::optional<pf::Error>&) {}
void QuillStorageOperation::dataChannelRead(const pf::Data&, const std::optional<pf::Error>&) {}

}  // namespace quill
