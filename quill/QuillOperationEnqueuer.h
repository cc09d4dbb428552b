#pragma once
// Where a strategy or reader/writer hands its operations: the pen's operation queue.
// With `waitUntilFinished` the call returns only after the operation finished; it must not
// be made on the queue that delivers the pen's callbacks.

#include <memory>

#include "quill/QuillStylusOperation.h"

namespace quill {

class QuillOperationEnqueuer {
public:
    virtual ~QuillOperationEnqueuer() = default;
    virtual void enqueueOperation(const std::shared_ptr<QuillStylusOperation>& operation, bool waitUntilFinished) = 0;
};

}  // namespace quill
