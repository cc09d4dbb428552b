#pragma once
// One command of on-pen storage: the command packet goes out on the storage command
// channel, payload travels on the data channel, and the pen's reply on the command channel
// ends the operation. The pen hands the running storage operation the events of both
// channels (on its delivering queue). Every operation here addresses permanent storage.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/bluetooth/BluetoothTypes.h"
#include "quill/QuillStorageProtocol.h"
#include "quill/QuillStylusOperation.h"
#include "quill/QuillStylusRadio.h"

namespace quill {

struct QuillStorageChannels {
    std::shared_ptr<QuillStylusRadio> radio;
    std::shared_ptr<pf::GattCharacteristic> dataCharacteristic;
    std::shared_ptr<pf::GattCharacteristic> commandCharacteristic;
};

class QuillStorageOperation : public QuillStylusOperation {
public:
    QuillStorageOperation(QuillStorageChannels channels, std::uint8_t sequenceNumber, std::uint8_t index,
                          QuillStorageRange range, std::string errorDescription);

    std::uint8_t sequenceNumber() const { return sequenceNumber_; }
    std::uint8_t type() const { return type_; }
    std::uint8_t index() const { return index_; }
    QuillStorageRange range() const { return range_; }
    const QuillStorageChannels& channels() const { return channels_; }

    virtual void commandChannelWrite(const std::optional<pf::Error>& error);
    virtual void dataChannelWrite(const std::optional<pf::Error>& error);
    virtual void commandChannelRead(const pf::Data& value, const std::optional<pf::Error>& error);
    virtual void dataChannelRead(const pf::Data& value, const std::optional<pf::Error>& error);

    virtual pf::Data serializedForm() const = 0;

    // Writes sent on a channel whose acknowledgement has not been handed to this operation;
    // the queue hands them in (acknowledgementTaken) before the event entry.
    int acknowledgementsAwaited(bool commandChannel) const { return std::max(0, awaited_[commandChannel ? 0 : 1].load()); }
    void acknowledgementTaken(bool commandChannel) { --awaited_[commandChannel ? 0 : 1]; }

protected:
    std::optional<pf::Error> checkPreconditions() override;
    void performAsynchronousTask() override;
    pf::Error storageError(std::int64_t code, const std::string& reason) const;
    void setRangeLength(std::uint32_t length) { range_.length = length; }
    // Writes `value` on the command or data channel, counting the acknowledgement it awaits.
    void send(bool commandChannel, const pf::Data& value);

private:
    const QuillStorageChannels channels_;
    const std::uint8_t sequenceNumber_;
    const std::uint8_t type_ = QuillStorage::TypePermanent;
    const std::uint8_t index_;
    QuillStorageRange range_;
    std::atomic<int> awaited_[2] = {0, 0};
};

}  // namespace quill
