#pragma once
// The front through which strategies and the pen read and write characteristics: it makes
// the operation, hands it to the pen's operation queue and reports the outcome, at once on
// the caller's thread for a synchronous call, or later on a global queue for an
// asynchronous one. A synchronous call must not be made on the delivering queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quill/QuillCharacteristicOperation.h"
#include "quill/QuillOperationEnqueuer.h"

namespace quill {

class QuillStylusCharacteristicReaderWriter final {
public:
    using ReadBlock = std::function<void(const std::optional<pf::Data>& data, const std::optional<pf::Error>& error)>;
    using WriteBlock = std::function<void(bool success, const std::optional<pf::Error>& error)>;

    QuillStylusCharacteristicReaderWriter(std::shared_ptr<QuillStylusRadio> radio,
                                          std::shared_ptr<QuillOperationEnqueuer> enqueuer);

    // Seconds each operation waits for the pen; 0 means the 2 s default.
    void setTimeout(pf::TimeInterval seconds) { timeout_ = seconds; }

    void readCharacteristic(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                            const std::string& errorDescription, bool asynchronous, ReadBlock block);
    void writeCharacteristic(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                             const std::string& errorDescription, const pf::Data& data, bool asynchronous,
                             WriteBlock block);

private:
    // Runs `report` when the operation ended, as the call's form asks.
    void run(const std::shared_ptr<QuillCharacteristicOperation>& operation, bool asynchronous,
             std::function<void()> report);

    const std::shared_ptr<QuillStylusRadio> radio_;
    const std::shared_ptr<QuillOperationEnqueuer> enqueuer_;
    pf::TimeInterval timeout_ = 0;
};

}  // namespace quill
