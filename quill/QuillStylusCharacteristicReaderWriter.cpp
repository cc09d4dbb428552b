/*
 * Turns a read or write of one characteristic into an operation, gives it the shared timeout and
 * hands it to the enqueuer. Both public calls wrap the caller's block in a closure that takes the
 * outcome from the operation, and run() decides when that closure is called: as the operation's
 * completion, or right after an enqueue that waited.
 */
#include "quill/QuillStylusCharacteristicReaderWriter.h"

#include "quill/QuillReadCharacteristicOperation.h"
#include "quill/QuillWriteCharacteristicOperation.h"

namespace quill {

QuillStylusCharacteristicReaderWriter::QuillStylusCharacteristicReaderWriter(std::shared_ptr<QuillStylusRadio> radio,
                                                                             std::shared_ptr<QuillOperationEnqueuer> enqueuer)
    : radio_(std::move(radio)), enqueuer_(std::move(enqueuer)) {}

void QuillStylusCharacteristicReaderWriter::readCharacteristic(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                               const std::string& errorDescription, bool asynchronous,
                                                               ReadBlock block) {
    auto operation = std::make_shared<QuillReadCharacteristicOperation>(radio_, characteristic, errorDescription);
    // The operation drops its completion once it has run, which ends this cycle.
    run(operation, asynchronous, block ? std::function<void()>([operation, block] {
        // Data and error are results of the run, so they are fetched here and not when the closure
        // is made.
        block(operation->data(), operation->error());
    }) : nullptr);
}

void QuillStylusCharacteristicReaderWriter::writeCharacteristic(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                                const std::string& errorDescription, const pf::Data& data,
                                                                bool asynchronous, WriteBlock block) {
    auto operation = std::make_shared<QuillWriteCharacteristicOperation>(radio_, characteristic, errorDescription, data);
    run(operation, asynchronous, block ? std::function<void()>([operation, block] {
        const auto error = operation->error();
        // Success is the absence of an error, so the block cannot get true together with an error.
        block(!error, error);
    }) : nullptr);
}

void QuillStylusCharacteristicReaderWriter::run(const std::shared_ptr<QuillCharacteristicOperation>& operation,
                                                bool asynchronous, std::function<void()> report) {
    operation->setTimeout(timeout_);
    // Set before the enqueue, or a quick operation could end with no completion to call.
    if (asynchronous && report) operation->setQuillCompletion(std::move(report));
    // The second argument asks to wait, so a synchronous call can report on the next line.
    enqueuer_->enqueueOperation(operation, !asynchronous);
    if (!asynchronous && report) report();
}

}  // namespace quill
