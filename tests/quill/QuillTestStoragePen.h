#pragma once
// The storage side of an in-process pen for the storage tests: ten locations of 128 bytes
// behind the command and data channels, answering read, write and reset commands as a pen
// does (payload in 20-byte notifications, replies with sequence and error flag), and
// misbehaving on request. Install it as the TestRadio's answer.

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quill/QuillStorageProtocol.h"
#include "tests/quill/QuillTestPen.h"

namespace quill::test {

class TestStoragePen final {
public:
    struct Misbehaviour {
        std::optional<pf::Error> commandAckError{};
        std::optional<std::size_t> refusedChunk{};  // 0-based, acknowledged with an error
        std::optional<std::uint8_t> replyType{};
        std::optional<std::uint8_t> replySequence{};
        std::optional<std::uint8_t> errorFlag{};
        bool shortReply = false;
        bool silentReply = false;
        // Writes to this {index, location} are refused with a bad-checksum reply.
        std::optional<std::pair<std::uint8_t, std::uint8_t>> failWriteTo{};
        // Sent on the data channel ahead of each read's payload.
        pf::Data strayData{};
        // The next read is answered late: its payload and reply go out, in order, only when
        // the following command arrives, just ahead of that command's own answer.
        bool answerNextReadLate = false;
    };

    TestStoragePen(std::shared_ptr<TestRadio> radio, std::shared_ptr<pf::DispatchQueue> delivering)
        : radio_(std::move(radio)), delivering_(std::move(delivering)) {
        for (auto& location : memory_) location.fill(0);
    }

    void install(const std::shared_ptr<QuillOperationQueue>& queue) {
        queue_ = queue;
        radio_->setAnswer([this](const Request& request, const auto&) { handle(request); });
    }
    void misbehave(Misbehaviour m) {
        std::lock_guard lock(mutex_);
        misbehaviour_ = std::move(m);
    }

    pf::Data bytes(std::uint8_t index, std::size_t location, std::size_t length) const {
        std::lock_guard lock(mutex_);
        return pf::Data(memory_[index].begin() + location, memory_[index].begin() + location + length);
    }
    void store(std::uint8_t index, std::size_t location, const pf::Data& data) {
        std::lock_guard lock(mutex_);
        std::copy(data.begin(), data.end(), memory_[index].begin() + location);
    }
    // Commands the pen received, as written.
    std::vector<pf::Data> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<pf::Data> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

private:
    struct PendingWrite {
        std::uint8_t sequence, index, location, length, sum;
        pf::Data received;
        std::size_t chunks = 0;
    };

    // Answers go out once the pen has let go of its lock: the last one may end the test, and
    // this pen with it.
    void deliverWritten(bool command, std::optional<pf::Error> error) {
        outbox_.push_back([q = queue_, command, error] {
            if (auto queue = q.lock()) queue->storageChannelWritten(command, error);
        });
    }
    void deliverUpdate(bool command, pf::Data value) {
        if (holding_) {
            held_.emplace_back(command, std::move(value));
            return;
        }
        outbox_.push_back([q = queue_, command, value] {
            if (auto queue = q.lock()) queue->storageChannelUpdated(command, value, std::nullopt);
        });
    }
    void reply(pf::Data packet, const Misbehaviour& m) {
        if (m.silentReply) return;
        if (m.replyType) packet[0] = *m.replyType;
        if (m.replySequence) packet[1] = *m.replySequence;
        if (m.errorFlag) packet.back() = *m.errorFlag;
        if (m.shortReply) packet.pop_back();
        deliverUpdate(true, packet);
    }

    void handle(const Request& request) {
        std::unique_lock lock(mutex_);
        answer(request);
        auto outbox = std::exchange(outbox_, {});
        const auto delivering = delivering_;
        lock.unlock();
        for (auto& deliver : outbox) delivering->async(std::move(deliver));
    }

    void answer(const Request& request) {
        const Misbehaviour m = misbehaviour_;
        if (request.uuid == "2A2C") {
            commands_.push_back(request.data);
            deliverWritten(true, m.commandAckError);
            holding_ = false;
            for (auto& [command, value] : std::exchange(held_, {})) deliverUpdate(command, std::move(value));
            if (m.commandAckError) return;
            const pf::Data& c = request.data;
            const std::uint8_t index = c.size() > 2 ? (c[2] & 0x0F) : 0;
            if (c.size() == 6 && c[1] == QuillStorage::ReadCommand) {
                holding_ = std::exchange(misbehaviour_.answerNextReadLate, false);
                const bool validSum = CRCWithData(pf::Data(c.begin(), c.begin() + 5)) == c[5];
                const std::size_t location = c[3], length = c[4];
                if (!m.strayData.empty()) deliverUpdate(false, m.strayData);
                if (validSum && index <= 9 && location + length <= 128) {
                    for (std::size_t at = 0; at < length; at += 20) {
                        const auto from = memory_[index].begin() + static_cast<std::ptrdiff_t>(location + at);
                        deliverUpdate(false, pf::Data(from, from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(20, length - at))));
                    }
                }
                reply(readResponseWithType(QuillStorage::ReadReply, c[0], 0, validSum && index <= 9 ? 0 : 1), m);
            } else if (c.size() == 7 && c[1] == QuillStorage::WriteCommand) {
                pending_ = PendingWrite{c[0], index, c[3], c[4], c[5], {}, 0};
            } else if (c.size() == 3 && c[1] == QuillStorage::ResetCommand) {
                for (auto& location : memory_) location.fill(0);
            }
        } else if (request.uuid == "2A2D" && pending_) {
            const bool refused = m.refusedChunk == pending_->chunks++;
            chunks_.push_back(request.data);
            if (refused) {
                deliverWritten(false, pf::attError(pf::AttError::WriteNotPermitted));
                return;
            }
            deliverWritten(false, std::nullopt);
            pending_->received.insert(pending_->received.end(), request.data.begin(), request.data.end());
            if (pending_->received.size() < pending_->length) return;
            std::uint8_t flag = 0;
            if (pending_->index > 9) flag = 2;
            else if (pending_->location + pending_->length > 128) flag = 3;
            else if (CRCWithData(pending_->received) != pending_->sum) flag = 4;
            else if (m.failWriteTo == std::pair{pending_->index, pending_->location}) flag = 4;
            else std::copy(pending_->received.begin(), pending_->received.end(), memory_[pending_->index].begin() + pending_->location);
            reply(writeResponseWithType(QuillStorage::WriteReply, pending_->sequence, flag), m);
            pending_.reset();
        }
    }

    const std::shared_ptr<TestRadio> radio_;
    const std::shared_ptr<pf::DispatchQueue> delivering_;
    std::weak_ptr<QuillOperationQueue> queue_;
    mutable std::mutex mutex_;
    std::array<std::array<std::uint8_t, 128>, 10> memory_{};
    std::vector<pf::Data> commands_;
    std::vector<pf::Data> chunks_;
    std::optional<PendingWrite> pending_;
    Misbehaviour misbehaviour_;
    bool holding_ = false;
    std::vector<std::pair<bool, pf::Data>> held_;
    std::vector<std::function<void()>> outbox_;
};

}  // namespace quill::test
