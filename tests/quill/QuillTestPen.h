#pragma once
// An in-process pen for the operation tests: a radio that records every request and, as
// told, answers it on the pen's delivering queue (a value, an error, or nothing), routed
// through the pen's operation queue exactly as the pen routes its confirmations.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "quill/QuillOperationQueue.h"
#include "quill/QuillStylusRadio.h"

namespace quill::test {

struct Request {
    bool reading;
    std::string uuid;
    pf::Data data;
};

class TestRadio final : public QuillStylusRadio {
public:
    // What the pen does with a request; the default answers reads with `values` and
    // acknowledges writes.
    using Answer = std::function<void(const Request&, const std::shared_ptr<pf::GattCharacteristic>&)>;

    explicit TestRadio(std::shared_ptr<pf::DispatchQueue> delivering) : delivering_(std::move(delivering)) {}

    void attach(const std::shared_ptr<QuillOperationQueue>& queue) { queue_ = queue; }
    void setConnected(bool on) { connected_ = on; }
    void setAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void setSilent() {
        setAnswer([](const Request&, const std::shared_ptr<pf::GattCharacteristic>&) {});
    }

    bool isConnected() const override { return connected_; }
    void readValue(const std::shared_ptr<pf::GattCharacteristic>& characteristic) override {
        handle({true, characteristic->uuid().string(), {}}, characteristic);
    }
    void writeValue(const pf::Data& value, const std::shared_ptr<pf::GattCharacteristic>& characteristic) override {
        handle({false, characteristic->uuid().string(), value}, characteristic);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() const { return requests().size(); }
    // Requests whose answer, if any, is on the delivering queue: a request is counted above
    // before its answer leaves.
    std::size_t handledCount() const { return handled_; }

    // Deliveries as the pen's radio makes them, on the delivering queue.
    void deliverValue(const std::shared_ptr<pf::GattCharacteristic>& characteristic, std::optional<pf::Data> value,
                      std::optional<pf::Error> error = std::nullopt) {
        delivering_->async([queue = queue_, characteristic, value, error] {
            if (const auto q = queue.lock()) q->characteristicValueUpdated(characteristic, value, error);
        });
    }
    void deliverWrite(const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                      std::optional<pf::Error> error = std::nullopt) {
        delivering_->async([queue = queue_, characteristic, error] {
            if (const auto q = queue.lock()) q->characteristicWritten(characteristic, error);
        });
    }

    // Values that reads answer with, by UUID.
    void setValue(const std::string& uuid, pf::Data value) {
        std::lock_guard lock(mutex_);
        values_[pf::BluetoothUuid(uuid).string()] = std::move(value);
    }

private:
    void handle(const Request& request, const std::shared_ptr<pf::GattCharacteristic>& characteristic) {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            answer = answer_;
        }
        answerRequest(request, characteristic, answer);
        ++handled_;
    }

    void answerRequest(const Request& request, const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                       const Answer& answer) {
        if (answer) {
            answer(request, characteristic);
        } else if (request.reading) {
            std::optional<pf::Data> value;
            {
                std::lock_guard lock(mutex_);
                if (auto it = values_.find(request.uuid); it != values_.end()) value = it->second;
            }
            deliverValue(characteristic, value);
        } else {
            deliverWrite(characteristic);
        }
    }

    const std::shared_ptr<pf::DispatchQueue> delivering_;
    std::weak_ptr<QuillOperationQueue> queue_;
    std::atomic<bool> connected_{true};
    std::atomic<std::size_t> handled_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, pf::Data> values_;
    Answer answer_;
};

inline std::shared_ptr<pf::GattCharacteristic> characteristic(const std::string& uuid) {
    return std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid(uuid), 0, std::nullopt, 0);
}

}  // namespace quill::test
