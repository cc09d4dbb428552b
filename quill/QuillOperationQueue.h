#pragma once
// A pen's operation queue: runs its operations one at a time and routes the pen's
// confirmations to the running operation only. A confirmation for another characteristic,
// or one that arrives when no operation waits, is dropped; so is the late confirmation owed
// to an operation that timed out (the pen answers a link's requests in order), so that it
// can never complete a later request with a stale value. A request that spent such a debt and
// still timed out owes none, so a pen that drops a request costs at most one more failure;
// only the newest few time-outs of a characteristic are owed; a new link owes nothing.
//
// A synchronous request made on the queue that delivers the pen's callbacks could never see
// its confirmation: that is a programming error and ends the process with a log line.

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "quill/QuillCharacteristicOperation.h"
#include "quill/QuillOperationEnqueuer.h"

namespace quill {

class QuillStorageOperation;

class QuillOperationQueue final : public QuillOperationEnqueuer {
public:
    QuillOperationQueue(std::string name, std::shared_ptr<pf::DispatchQueue> deliveringQueue);
    // The pen is gone: what is queued or waiting ends with code 104.
    ~QuillOperationQueue() override;

    void enqueueOperation(const std::shared_ptr<QuillStylusOperation>& operation, bool waitUntilFinished) override;
    // Seconds an operation without a time-out of its own waits for the pen (0: 2 s).
    void setDefaultTimeout(double seconds) { defaultTimeout_ = seconds; }

    // The running operation while it waits for a confirmation, else null.
    std::shared_ptr<QuillStylusOperation> runningOperation() const;
    template <class T>
    std::shared_ptr<T> running() const {
        return std::dynamic_pointer_cast<T>(runningOperation());
    }

    // Confirmations of plain characteristics; true when an operation took it.
    bool characteristicValueUpdated(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                    const std::optional<pf::Data>& value, const std::optional<pf::Error>& error);
    bool characteristicWritten(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                               const std::optional<pf::Error>& error);

    // Events of the storage channels, for the running storage operation; true when taken.
    bool storageChannelWritten(bool commandChannel, const std::optional<pf::Error>& error);
    bool storageChannelUpdated(bool commandChannel, const pf::Data& value, const std::optional<pf::Error>& error);

    // The pen is gone: what is queued or waiting ends at once with code 104.
    void abandonAll();

private:
    std::shared_ptr<QuillCharacteristicOperation> runningCharacteristicOperation(
        const std::shared_ptr<pf::GattCharacteristic>& characteristic, bool reading) const;

    // True when the confirmation is the late one of a timed-out request (and is used up).
    bool absorbLateConfirmation(const std::shared_ptr<pf::GattCharacteristic>& characteristic, bool reading);

    using RequestKey = std::pair<const pf::GattCharacteristic*, bool>;
    // Shared with the time-out handlers, which may outlive this object.
    struct LateConfirmations {
        // Held while a characteristic's confirmation or a storage reply is routed and while a
        // time-out ends.
        std::mutex routing;
        std::mutex mutex;
        std::map<RequestKey, int> owed;
        // The waiting request that a late answer was spent on: its own answer may have been
        // that one, so if it times out it owes none.
        std::weak_ptr<const QuillStylusOperation> paidDuringWait;
        std::set<std::uint8_t> staleSequences;
        // Storage writes of timed-out commands still to be acknowledged: command, data channel.
        std::array<int, 2> owedAcknowledgements{0, 0};
    };

    static constexpr int kMaxOwed = 8;

    static void oweAcknowledgements(LateConfirmations& late, const QuillStorageOperation& ended);
    void storageEventHandled(const QuillStorageOperation& operation);

    pf::OperationQueue queue_;
    std::atomic<double> defaultTimeout_{0};
    const std::shared_ptr<LateConfirmations> late_ = std::make_shared<LateConfirmations>();
    const std::shared_ptr<pf::DispatchQueue> deliveringQueue_;
};

}  // namespace quill
