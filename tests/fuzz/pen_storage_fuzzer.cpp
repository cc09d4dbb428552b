// libFuzzer entry for on-pen storage as a pen answers it: the input is a script of storage
// requests (names, links, preference data, the URL ring) and, for each command the pen gets,
// its answer: acknowledgements or refusals, the payload it notifies and its reply, honest or
// any bytes. Whatever the pen says, every command the strategy sends stays inside one field
// of the storage map, and the ring never counts more than its slots.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Log.h"
#include "quill/QuillOperationQueue.h"
#include "quill/QuillStylusStorageStrategySturdy.h"
#include "tests/fuzz/ScriptInput.h"

namespace {

using quill::QuillStylusStorageStrategy;
using quill::QuillStylusStorageStrategySturdy;
namespace QuillStorage = quill::QuillStorage;

using Input = fuzz::ScriptInput;

// index, first byte, length: the places the strategy's map names.
struct Field {
    std::uint8_t index;
    std::uint32_t location, length;
};
constexpr Field kMap[] = {
    {0, 0, 32}, {0, 32, 64}, {1, 0, 64}, {2, 0, 32}, {2, 32, 2},
    {3, 0, 32}, {3, 32, 32}, {3, 64, 32}, {3, 96, 32}, {4, 0, 32}, {4, 32, 32}, {4, 64, 32}, {4, 96, 32},
    {5, 0, 32}, {5, 32, 32}, {5, 64, 32}, {5, 96, 32}, {6, 0, 32}, {6, 32, 32}, {6, 64, 32}, {6, 96, 32},
    {7, 0, 32}, {7, 32, 32}, {7, 64, 32}, {7, 96, 32},
};

void checkAddress(const pf::Data& command) {
    const std::uint8_t index = command[2] & 0x0F;
    const std::uint32_t location = command[3], length = command[4];
    for (const Field& f : kMap) {
        if (f.index == index && location >= f.location && location + length <= f.location + f.length) return;
    }
    std::abort();
}

// The pen: answers each storage command from the input, on the queue that delivers its events.
class ScriptedPen final : public quill::QuillStylusRadio {
public:
    ScriptedPen(const std::uint8_t* data, std::size_t size, std::shared_ptr<pf::DispatchQueue> delivering)
        : script_(data, data + size), in_{script_.data(), script_.data() + script_.size()}, delivering_(std::move(delivering)) {}

    // The requests are chosen from the same script, under the same lock. A request may end on an
    // early answer while its pen still reads the script, or before its own command reached the
    // pen: the pen keeps the script for as long as the requests keep the pen.
    std::uint8_t byte() {
        std::lock_guard lock(mutex_);
        return in_.byte();
    }
    bool scriptEnded() {
        std::lock_guard lock(mutex_);
        return in_.empty();
    }
    void attach(std::weak_ptr<quill::QuillOperationQueue> queue) { queue_ = std::move(queue); }

    bool isConnected() const override { return true; }
    void readValue(const std::shared_ptr<pf::GattCharacteristic>&) override { std::abort(); }
    void writeValue(const pf::Data& value, const std::shared_ptr<pf::GattCharacteristic>& characteristic) override {
        std::lock_guard lock(mutex_);
        if (characteristic->uuid() == pf::BluetoothUuid("2a2c")) {
            command(value);
        } else {
            chunk(value);
        }
    }

private:
    void command(const pf::Data& c) {
        const std::uint8_t how = in_.byte();
        const bool refused = how & 0x01;
        written(true, refused);
        if (refused) return;
        if (c.size() == 6 && c[1] == QuillStorage::ReadCommand) {
            checkAddress(c);
            // An honest pen sends the range asked for; another any number of bytes.
            const std::size_t length = how & 0x04 ? c[4] : in_.byte();
            pf::Data payload;
            for (std::size_t at = 0; at < length; ++at) payload.push_back(in_.byte());
            for (std::size_t at = 0; at < length; at += QuillStorage::ChunkSize) {
                const auto from = payload.begin() + static_cast<std::ptrdiff_t>(at);
                updated(false, pf::Data(from, from + static_cast<std::ptrdiff_t>(
                                                         std::min<std::size_t>(QuillStorage::ChunkSize, length - at))));
            }
            reply(how, {QuillStorage::ReadReply, c[0], quill::CRCWithData(payload), 0});
        } else if (c.size() == 7 && c[1] == QuillStorage::WriteCommand) {
            checkAddress(c);
            writeSequence_ = c[0];
            writeLeft_ = c[4];
            writeHow_ = how;
            if (writeLeft_ == 0) reply(how, {QuillStorage::WriteReply, c[0], 0});
        }
    }

    void chunk(const pf::Data& bytes) {
        const bool refused = in_.byte() == 0xFF;
        written(false, refused);
        if (refused) return;
        writeLeft_ -= std::min(writeLeft_, bytes.size());
        if (writeLeft_ == 0) reply(writeHow_, {QuillStorage::WriteReply, writeSequence_, static_cast<std::uint8_t>(in_.byte() % 6)});
    }

    void reply(std::uint8_t how, pf::Data honest) {
        if (how & 0x02) {
            honest.resize(in_.byte() % 6);
            for (auto& b : honest) b = in_.byte();
        }
        updated(true, honest);
    }

    void written(bool command, bool refused) {
        std::optional<pf::Error> error;
        if (refused) error = pf::attError(pf::AttError::WriteNotPermitted);
        delivering_->async([queue = queue_, command, error] {
            if (const auto q = queue.lock()) q->storageChannelWritten(command, error);
        });
    }
    void updated(bool command, pf::Data value) {
        delivering_->async([queue = queue_, command, value = std::move(value)] {
            if (const auto q = queue.lock()) q->storageChannelUpdated(command, value, std::nullopt);
        });
    }

    std::mutex mutex_;
    const pf::Data script_;
    Input in_;
    const std::shared_ptr<pf::DispatchQueue> delivering_;
    std::weak_ptr<quill::QuillOperationQueue> queue_;
    std::uint8_t writeSequence_ = 0;
    std::size_t writeLeft_ = 0;
    std::uint8_t writeHow_ = 0;
};

const std::shared_ptr<pf::DispatchQueue>& deliveringQueue() {
    static const auto queue = pf::DispatchQueue::create("fuzz.quill.bluetooth");
    return queue;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pf::Log::setSink([](pf::LogLevel, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pen = std::make_shared<ScriptedPen>(data, size, deliveringQueue());
    const auto queue = std::make_shared<quill::QuillOperationQueue>("fuzz.quill.operations", deliveringQueue());
    pen->attach(queue);
    const auto strategy = std::make_shared<quill::QuillStylusStorageStrategySturdy>(pen, queue);
    strategy->setCommandCharacteristic(std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid("2a2c"), 0, std::nullopt, 0));
    strategy->setDataCharacteristic(std::make_shared<pf::GattCharacteristic>(pf::BluetoothUuid("2a2d"), 0, std::nullopt, 0));

    // Each request waits for its end, which a wrong answer can bring before the pen is done.
    while (!pen->scriptEnded()) {
        QuillStylusStorageStrategy::OptionalError error;
        switch (pen->byte() % 11) {
        case 0: strategy->readFriendlyName(&error, nullptr); break;
        case 1: strategy->isFactoryClean(&error, nullptr); break;
        case 2: strategy->readOwnerLink(&error, nullptr); break;
        case 3: strategy->readPreferenceData(&error, nullptr); break;
        case 4:
            if (strategy->urlStringsCount() > QuillStylusStorageStrategySturdy::kURLSlots) std::abort();
            break;
        case 5: strategy->readURLStringAtIndex(pen->byte() % 24, &error, nullptr); break;
        case 6: strategy->readCurrentURLString(&error, nullptr); break;
        case 7: {
            std::size_t expected = 0;
            strategy->enumerateURLStringsWithBlock([&](const auto&, std::size_t index, const auto&, bool&) {
                if (index != expected++ || index >= QuillStylusStorageStrategySturdy::kURLSlots) std::abort();
            });
            break;
        }
        case 8: strategy->writeCurrentURLString("https://pen.example/" + std::to_string(pen->byte()), &error, nullptr); break;
        case 9: strategy->writeFriendlyName(pen->byte() & 1 ? "" : "Pen", &error, nullptr); break;
        case 10: strategy->clearCachedValues(); break;
        }
    }
    return 0;
}
