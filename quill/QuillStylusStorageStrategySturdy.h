#pragma once
// The storage strategy of pens with on-pen storage: it knows where each record lives in the
// pen's permanent storage, keeps what it read or wrote successfully as a cache, and turns
// each request into storage operations on the pen's operation queue.
//
// Requests with several steps (the URL ring) run their steps one after another on the
// strategy's own serial queue when asynchronous, so no step ever waits on the queue that
// delivers the pen's callbacks, and asynchronous requests keep their order. Thread-safe.
//
// The map: friendly name index 0 bytes 0-31; owner link index 0 bytes 32-95; preference
// data index 1 bytes 0-63; current URL index 2 bytes 0-31; ring head and count index 2
// bytes 32-33; ring slot b at index 3 + b / 4, bytes (b mod 4) x 32 to that + 31.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bluetooth/BluetoothTypes.h"
#include "platform/dispatch/DispatchQueue.h"
#include "quill/QuillOperationEnqueuer.h"
#include "quill/QuillStorageOperation.h"
#include "quill/QuillStylusStorageStrategy.h"

namespace quill {

class QuillStylusStorageStrategySturdy final : public QuillStylusStorageStrategy,
                                               public std::enable_shared_from_this<QuillStylusStorageStrategySturdy> {
public:
    static constexpr std::size_t kURLSlots = 20;

    QuillStylusStorageStrategySturdy(std::shared_ptr<QuillStylusRadio> radio, std::shared_ptr<QuillOperationEnqueuer> enqueuer);

    void setCommandCharacteristic(std::shared_ptr<pf::GattCharacteristic> characteristic);
    void setDataCharacteristic(std::shared_ptr<pf::GattCharacteristic> characteristic);
    std::shared_ptr<pf::GattCharacteristic> commandCharacteristic() const;
    std::shared_ptr<pf::GattCharacteristic> dataCharacteristic() const;
    // Seconds each storage operation waits for the pen; 0 means the 2 s default.
    void setTimeout(double seconds);

    bool isFactoryClean(OptionalError* error, SuccessBlock block) override;
    std::optional<std::string> readFriendlyName(OptionalError* error, StringBlock block) override;
    bool writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block) override;
    std::optional<std::string> readCurrentURLString(OptionalError* error, StringBlock block) override;
    bool writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block) override;
    std::size_t urlStringsCount() override;
    std::optional<std::string> readURLStringAtIndex(std::size_t index, OptionalError* error, StringBlock block) override;
    void enumerateURLStringsWithBlock(const URLEnumerationBlock& block) override;
    std::optional<std::string> readOwnerLink(OptionalError* error, StringBlock block) override;
    bool writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block) override;
    std::optional<pf::Data> readPreferenceData(OptionalError* error, DataBlock block) override;
    bool writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block) override;
    bool resetToFactoryDefaults(OptionalError* error, bool asynchronous, SuccessBlock block) override;
    void markStylusAsDirty() override;
    void clearCachedValues() override;

    // Writes one ring slot (0 to 19), or the current URL for kCurrentURLIndex.
    bool writeURLString(const std::string& url, std::size_t slot, OptionalError* error, SuccessBlock block);

    // The cache; head and count are empty while unknown.
    std::optional<std::string> friendlyName() const;
    std::optional<std::string> ownerLink() const;
    std::optional<std::string> currentURLString() const;
    std::optional<pf::Data> preferenceData() const;
    std::optional<std::uint8_t> urlStringsStorageHead() const;
    std::optional<std::uint8_t> urlStringsStorageCount() const;
    std::uint8_t commandChannelSequence() const;

private:
    struct ReadOutcome {
        std::optional<pf::Data> data;
        OptionalError error;
    };
    struct StringOutcome {
        std::optional<std::string> value;
        OptionalError error;
        bool markedUsed = false;  // the name field read holds the used-pen mark
    };

    QuillStorageChannels channels() const;
    std::uint8_t nextSequenceNumber();
    ReadOutcome readStorage(std::uint8_t index, QuillStorageRange range, const std::string& description);
    OptionalError writeStorage(std::uint8_t index, QuillStorageRange range, const pf::Data& data, std::size_t max,
                               std::int64_t code, const std::string& description);
    OptionalError writeString(std::uint8_t index, const std::string& text, std::uint32_t offset, std::size_t max,
                              std::int64_t code, const std::string& description);
    void enqueueAndWait(const std::shared_ptr<QuillStylusOperation>& operation);

    StringOutcome readFriendlyNameNow();
    OptionalError writeFriendlyNameNow(const std::string& name);
    StringOutcome readURLStringNow(std::size_t index);
    OptionalError writeURLStringNow(const std::string& url, std::size_t slot);
    OptionalError writeCurrentURLStringNow(const std::string& url);
    OptionalError loadHeadAndCount();

    // Runs `work` now (synchronous form) or on the strategy's queue, reporting to `block`.
    template <class Value, class Block>
    Value perform(std::function<std::pair<Value, OptionalError>()> work, OptionalError* error, Block block,
                  Value pendingAnswer);

    const std::shared_ptr<QuillStylusRadio> radio_;
    const std::shared_ptr<QuillOperationEnqueuer> enqueuer_;
    const std::shared_ptr<pf::DispatchQueue> workQueue_;

    mutable std::mutex mutex_;
    // Grows as each factory reset begins: a used-pen mark asked for before it is not written after it.
    std::uint64_t resets_ = 0;
    std::shared_ptr<pf::GattCharacteristic> commandCharacteristic_;
    std::shared_ptr<pf::GattCharacteristic> dataCharacteristic_;
    double timeout_ = 0;
    std::uint8_t commandChannelSequence_ = 0;
    std::optional<std::string> friendlyName_;
    std::optional<std::string> ownerLink_;
    std::optional<std::string> currentURLString_;
    std::optional<pf::Data> preferenceData_;
    std::optional<std::uint8_t> urlStringsStorageHead_;
    std::optional<std::uint8_t> urlStringsStorageCount_;
};

}  // namespace quill
