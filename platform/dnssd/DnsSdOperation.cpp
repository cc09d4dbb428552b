/*
 * Runs the life of an operation on its loop: launch() posts connectAndBegin(), which connects and
 * calls the subclass's begin(), and stop() or a posted failure ends in shutDown(). Posted calls
 * hold weak pointers, so they don't keep a dropped operation alive.
 */
#include "platform/dnssd/DnsSdOperation.h"

namespace pf {

void DnsSdOperation::launch() {
    std::weak_ptr<DnsSdOperation> weak = weak_from_this();
    loop_.post([weak] {
        if (auto self = weak.lock(); self && !self->stopped_) self->connectAndBegin();
    });
}

void DnsSdOperation::connectAndBegin() {
    std::weak_ptr<DnsSdOperation> weak = weak_from_this();
    Error error;
    connection_ = DnsSdAvahiClient::connect(
        loop_,
        [weak](const Error& lostWith) {
            if (auto self = weak.lock()) self->fail(lostWith);
        },
        &error);
    if (!connection_) {
        fail(error);
        return;
    }
    if (auto failure = begin(connection_->client())) fail(*failure);
}

void DnsSdOperation::deliver(std::function<void()> call) {
    std::weak_ptr<DnsSdOperation> weak = weak_from_this();
    loop_.post([weak, call = std::move(call)] {
        if (auto self = weak.lock(); self && !self->stopped_) call();
    });
}

void DnsSdOperation::fail(const Error& error) {
    // stopped_ is set only in the posted call, so two failures may both be queued; the second then
    // finds it set and does nothing.
    if (stopped_) return;
    std::weak_ptr<DnsSdOperation> weak = weak_from_this();
    // Freeing the client may not happen inside its own callback: later, with the handler.
    loop_.post([weak, error] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        self->shutDown();
        if (self->failed_) self->failed_(error);
    });
}

void DnsSdOperation::stop() {
    if (stopped_) return;
    shutDown();
}

void DnsSdOperation::shutDown() {
    stopped_ = true;
    // The subclass's objects belong to the client, so they are freed before it. Without a
    // connection begin() never ran, and release() is skipped.
    if (connection_) release();
    connection_.reset();
}

} // namespace pf
