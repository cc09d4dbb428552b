// NWPeripheral: the application-data store on the pen (an index in slot 161, records in
// slots 162 to 191), its operation queue and its time-out clocks.
#include "NWKestrelManager/NWPeripheral.h"

#include <algorithm>
#include <cstdio>

#include "NWKestrelManager/checksum.h"
#include "platform/dispatch/Clock.h"
#include "platform/dnssd/TxtRecord.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"

namespace kestrel {

namespace {

constexpr std::uint8_t kIndexNVID = 161;
constexpr std::uint8_t kFirstDataNVID = 162;
constexpr std::uint8_t kLastDataNVID = 191;
// Two bytes of size, one of slot number and kKeySize bytes of key: 2 + 1 + 5.
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kKeySize = 5;
constexpr std::size_t kMaximumRecord = 100;
// One entry for each slot from 162 to 191. At eight bytes each a full index is 240 bytes, so its
// length fits the single byte that writeIndex puts in front of it.
constexpr std::size_t kMaximumEntries = 30;
// Short but not zero, since startTimeoutClock ignores a time-out of zero.
constexpr pf::TimeInterval kForcedTimeout = 0.005;

const char* const kDevice = NWPeripheral::kDeviceServiceUUIDString;

pf::Error dataError(std::int64_t code) { return pf::Error(kNWKestrelErrorDomain, code); }

// The uptime tells one operation from another of the same kind, as in "read.12.500000", so that
// isPending can turn away a late reply to an earlier read. kindOf cuts at the first dot, so a kind
// must not contain one.
std::string operationName(const char* kind) {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%f", kind, pf::Clock::uptime());
    return name;
}

std::string kindOf(const std::string& name) { return name.substr(0, name.find('.')); }

std::string hex(const pf::Data& data) { return "<" + pf::hexString(data) + ">"; }

NWIndexDictionary::iterator findKey(NWIndexDictionary& index, const pf::Data& key) {
    return std::find_if(index.begin(), index.end(), [&](const auto& entry) { return entry.first == key; });
}

} // namespace

// A SHA-1 digest has 20 bytes, but an index entry has room for five, so only the first five are
// kept. Identifiers whose digests begin with the same five bytes would share one record.
pf::Data NWPeripheral::hashDataForIdentifier(const std::string& identifier) {
    pf::Data digest = pf::digest(pf::DigestAlgorithm::SHA1, identifier);
    digest.resize(kKeySize);
    return digest;
}

// Unpacks each eight-byte entry as size (low byte first), slot and key: hex 40 00 A3 and five key
// bytes mean 64 bytes in slot 163. A partial entry at the end is ignored and nothing is
// range-checked, so callers run indexDataRequiresRebuilding first.
NWIndexDictionary NWPeripheral::dictionaryWithIndexData(const pf::Data& data) {
    NWIndexDictionary index;
    for (std::size_t at = 0; at + kEntrySize <= data.size(); at += kEntrySize) {
        const NWIndexEntry entry{data[at + 2], static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)};
        pf::Data key(data.begin() + static_cast<std::ptrdiff_t>(at + 3),
                     data.begin() + static_cast<std::ptrdiff_t>(at + kEntrySize));
        const auto existing = findKey(index, key);
        // For a key that occurs twice the later entry's values win, in the earlier entry's
        // position.
        if (existing != index.end()) {
            existing->second = entry;
        } else {
            index.emplace_back(std::move(key), entry);
        }
    }
    return index;
}

// The inverse of dictionaryWithIndexData, keeping the order of the entries. Each key must be
// kKeySize bytes long, or the entries after it would be read back out of step.
pf::Data NWPeripheral::dataWithIndexDictionary(const NWIndexDictionary& index) {
    pf::Data data;
    for (const auto& [key, entry] : index) {
        data.push_back(static_cast<std::uint8_t>(entry.size));
        data.push_back(static_cast<std::uint8_t>(entry.size >> 8));
        data.push_back(entry.nvid);
        data.insert(data.end(), key.begin(), key.end());
    }
    return data;
}

// Leaves one entry per slot, so that no two keys point at the same record: if two entries name
// slot 162, the earlier one stays. It changes the caller's index and returns that same object.
NWIndexDictionary& NWPeripheral::scrubIndexDictionary(NWIndexDictionary& index) {
    std::vector<std::uint8_t> seen;
    std::erase_if(index, [&](const auto& entry) {
        if (std::find(seen.begin(), seen.end(), entry.second.nvid) != seen.end()) return true;
        seen.push_back(entry.second.nvid);
        return false;
    });
    return index;
}

// An empty index is valid. The length test has to come first, because the loop reads three bytes
// of each entry without a bounds check of its own. Slot 191 with size 100 passes; slot 192 or size
// 101 does not.
bool NWPeripheral::indexDataRequiresRebuilding(const pf::Data& data) {
    if (data.size() % kEntrySize != 0) return true;
    // Every entry, not only the first: one bad slot number or size spoils the whole index.
    for (std::size_t at = 0; at < data.size(); at += kEntrySize) {
        const std::uint8_t nvid = data[at + 2];
        const std::size_t size = data[at] | data[at + 1] << 8;
        if (nvid < kFirstDataNVID || nvid > kLastDataNVID || size > kMaximumRecord) return true;
    }
    return false;
}

// Gives the key's present slot if it has one, so that a rewrite replaces the old record, and
// otherwise the lowest slot no entry uses: with 162 and 164 taken, a new key gets 163. Returns 0
// when all 30 are taken, which writeApplicationDataWithNVID turns into IndexFull.
std::uint8_t NWPeripheral::findNVIDWithIndexDictionary(const NWIndexDictionary& index, const pf::Data& key) {
    if (index.empty()) return kFirstDataNVID;
    for (const auto& [k, entry] : index) {
        if (k == key) return entry.nvid;
    }
    for (int nvid = kFirstDataNVID; nvid <= kLastDataNVID; ++nvid) {
        const bool used = std::any_of(index.begin(), index.end(), [&](const auto& e) { return e.second.nvid == nvid; });
        if (!used) return static_cast<std::uint8_t>(nvid);
    }
    return 0;
}

// Later tests overwrite earlier ones, so when several fail the platform error wins, then the
// missing connection, then the old firmware.
std::optional<pf::Error> NWPeripheral::checkForCommonDataOperationError() const {
    std::optional<pf::Error> error;
    if (!versionIsGreaterThanOrEqualTo("1.1.0")) error = dataError(NWDataErrorCode::FirmwareTooOld);
    if (!isConnected()) error = dataError(NWDataErrorCode::NotConnected);
    if (!environment_.sixOrLater) error = dataError(NWDataErrorCode::PlatformTooOld);
    return error;
}

// Asks the pen for its checksum of data.size() bytes in the slot and compares it with one computed
// here. The completion gets true for a match, false for a mismatch, and nullopt when no reply
// came, so that verifiedStep can tell a time-out from bad data.
void NWPeripheral::verifyData(const pf::Data& data, std::uint8_t nvid, std::function<void(std::optional<bool>)> completion) {
    const NWRPCOperation operation("getChecksumOfDataInNVID", 11, {nvid, static_cast<std::uint8_t>(data.size())},
                                   kDevice, 2, false);
    performRPCOperation(operation, [data, completion = std::move(completion)](const std::optional<pf::Data>& reply) {
        if (!reply) {
            completion(std::nullopt);
            return;
        }
        const std::uint16_t local = checksum::crc16ChecksumWithData(data);
        // The checksum comes low byte first, so 34 12 is 0x1234; a byte missing from a short reply
        // counts as zero.
        const std::uint16_t pen = static_cast<std::uint16_t>((reply->size() > 0 ? (*reply)[0] : 0) |
                                                             (reply->size() > 1 ? (*reply)[1] : 0) << 8);
        if (local != pen) {
            pf::logf(pf::LogLevel::Warning,
                     "NWKestrelManager data operation checksum mismatch! localCRC16: %x, peripheralCRC16: %x, data: %s",
                     local, pen, hex(data).c_str());
        }
        completion(local == pen);
    });
}

// Ends an operation of either kind from its name alone, so the shared steps and the clock need not
// know which kind they serve. Anything but "read" goes to the write side, where `data` is dropped.
void NWPeripheral::finishDataOperation(const std::string& operation, std::optional<pf::Data> data,
                                       std::optional<pf::Error> error) {
    if (kindOf(operation) == "read") {
        didReadApplicationData(std::move(data), operation, std::move(error));
    } else {
        didWriteApplicationData(operation, std::move(error));
    }
}

// Wraps one step of a read or write as a reply handler: a missing reply ends the operation as
// timed out, otherwise `next` runs with the reply. The reference held is weak, so an outstanding
// request does not keep the peripheral alive.
NWRPCChannel::ReplyHandler NWPeripheral::dataStep(const std::string& operation, DataStep next) {
    return [weak = weak_from_this(), operation, next = std::move(next)](const std::optional<pf::Data>& reply) {
        const auto self = weak.lock();
        // A reply for an operation that has finished (timed out) is not acted on.
        if (!self || !self->isPending(operation)) return;
        if (!reply) {
            self->finishDataOperation(operation, std::nullopt, dataError(NWDataErrorCode::TimedOut));
            return;
        }
        next(*self, *reply);
    };
}

// Runs `next` only if the pen's checksum for the slot matches `data`, and hands it that same data.
// It serves both for bytes just read and for bytes just written. The operation may time out while
// the checksum is on its way, so isPending is tested here again.
void NWPeripheral::verifiedStep(const pf::Data& data, std::uint8_t nvid, const std::string& operation, DataStep next) {
    verifyData(data, nvid, [weak = weak_from_this(), operation, data, next = std::move(next)](std::optional<bool> equal) {
        const auto self = weak.lock();
        if (!self || !self->isPending(operation)) return;
        if (!equal || !*equal) {
            self->finishDataOperation(
                operation, std::nullopt,
                dataError(equal ? NWDataErrorCode::ChecksumMismatch : NWDataErrorCode::TimedOut));
            return;
        }
        next(*self, data);
    });
}

// Stores a record, or erases it when `data` is nullopt. The pen's index is read, verified, changed
// and written back whole, each step running from the reply to the one before. There is a single
// member for the write completion, so no other write may be in progress; enqueueDataOperationBlock
// sees to that for blocks passed to it.
void NWPeripheral::writeApplicationData(const std::optional<pf::Data>& data, const std::string& identifier,
                                        DataWriteCompletion completion) {
    const std::string operation = operationName("write");
    // The clock goes first: it puts the name on the pending list, without which dataStep would
    // drop the replies and the queue could start another operation.
    startDataOperationClock(operation, environment_.dataOperationTimeout);
    dataWriteOperationBlock_ = std::move(completion);
    auto error = checkForCommonDataOperationError();
    // Tested last, so an over-long record is reported as DataTooLong even when the pen is not
    // connected.
    if (data && data->size() > kMaximumRecord) error = dataError(NWDataErrorCode::DataTooLong);
    if (error) {
        didWriteApplicationData(operation, error);
        return;
    }
    const pf::Data key = hashDataForIdentifier(identifier);
    performRPCOperation(NWRPCOperation("clearStack", 0, {}, kDevice, 0, false));
    performRPCOperation(
        NWRPCOperation("readIndex", 115, {}, kDevice, NWRPCOperation::kVariableResponseSize, false),
        dataStep(operation, [operation, data, key](NWPeripheral& self, const pf::Data& indexData) {
            self.verifiedStep(indexData, kIndexNVID, operation, [operation, data, key](NWPeripheral& self, const pf::Data& indexData) {
                if (indexDataRequiresRebuilding(indexData)) {
                    // Saving a rebuilt index would erase every other application's record.
                    pf::logf(pf::LogLevel::Warning,
                             "NWKestrelManager: refusing to write application data: the pen's index is invalid. "
                             "Index data: %s with length: %zu",
                             hex(indexData).c_str(), indexData.size());
                    self.didWriteApplicationData(operation, dataError(NWDataErrorCode::InvalidIndex));
                    return;
                }
                NWIndexDictionary index = dictionaryWithIndexData(indexData);
                // An entry dropped here because an earlier one has its slot counts as absent
                // below, so writing its key picks a free slot.
                scrubIndexDictionary(index);
                if (!data && findKey(index, key) == index.end()) {
                    // Nothing stored under this identifier, so nothing to erase.
                    self.didWriteApplicationData(operation, std::nullopt);
                    return;
                }
                const std::uint8_t nvid = findNVIDWithIndexDictionary(index, key);
                // For an erasure the size of 0 is only a placeholder: writeApplicationDataWithNVID
                // takes the entry out before the index is sent.
                const NWIndexEntry entry{nvid, static_cast<std::uint16_t>(data ? data->size() : 0)};
                const auto existing = findKey(index, key);
                if (existing != index.end()) {
                    existing->second = entry;
                } else {
                    index.emplace_back(key, entry);
                }
                self.writeApplicationDataWithNVID(data, key, nvid, std::move(index), operation);
            });
        }));
}

// Sends the record, then the index that refers to it, and then checks the record against the pen's
// checksum. Neither write has a reply handler, so the reported result rests on that check.
void NWPeripheral::writeApplicationDataWithNVID(std::optional<pf::Data> data, const pf::Data& key, std::uint8_t nvid,
                                                NWIndexDictionary index, const std::string& operation) {
    if (!data) {
        // Erasing removes the key from the index and overwrites the slot with a single zero byte,
        // which is then sent and verified like an ordinary record.
        std::erase_if(index, [&](const auto& entry) { return entry.first == key; });
        data = pf::Data{0};
    }
    // Slot 0 means no free slot; any slot outside the store belongs to the pen.
    if (index.size() > kMaximumEntries || nvid < kFirstDataNVID || nvid > kLastDataNVID) {
        didWriteApplicationData(operation, dataError(NWDataErrorCode::IndexFull));
        return;
    }
    pf::Data record{nvid, static_cast<std::uint8_t>(data->size())};
    record.insert(record.end(), data->begin(), data->end());
    const pf::Data indexData = dataWithIndexDictionary(index);
    pf::Data indexRecord{static_cast<std::uint8_t>(indexData.size())};
    indexRecord.insert(indexRecord.end(), indexData.begin(), indexData.end());
    performRPCOperation(NWRPCOperation("writeData", 10, std::move(record), kDevice, 0, false));
    performRPCOperation(NWRPCOperation("writeIndex", 115, std::move(indexRecord), kDevice, 0, false));
    verifiedStep(*data, nvid, operation, [operation](NWPeripheral& self, const pf::Data&) {
        self.didWriteApplicationData(operation, std::nullopt);
    });
}

// Fetches and verifies the index, looks up the key, then fetches and verifies the record. As with
// writes there is a single member for the completion, so no other read may be in progress.
void NWPeripheral::readApplicationDataForIdentifier(const std::string& identifier, DataReadCompletion completion) {
    const std::string operation = operationName("read");
    startDataOperationClock(operation, environment_.dataOperationTimeout);
    dataReadOperationBlock_ = std::move(completion);
    if (auto error = checkForCommonDataOperationError()) {
        didReadApplicationData(std::nullopt, operation, error);
        return;
    }
    const pf::Data key = hashDataForIdentifier(identifier);
    performRPCOperation(NWRPCOperation("clearStack", 0, {}, kDevice, 0, false));
    performRPCOperation(
        NWRPCOperation("readIndex", 115, {}, kDevice, NWRPCOperation::kVariableResponseSize, false),
        dataStep(operation, [operation, key](NWPeripheral& self, const pf::Data& indexData) {
            // The index is checked against the pen's checksum before it is believed.
            self.verifiedStep(indexData, kIndexNVID, operation, [operation, key](NWPeripheral& self, const pf::Data& indexData) {
                const bool invalid = indexDataRequiresRebuilding(indexData);
                NWIndexDictionary index;
                // An invalid index is treated as empty, so the look-up below fails and the caller
                // gets InvalidIndex instead of NoRecord.
                if (invalid) {
                    pf::logf(pf::LogLevel::Warning,
                             "WARNING: rebuilding application data index during read, but it won't be saved back to "
                             "the pen.  Index data: %s with length: %lu",
                             hex(indexData).c_str(), static_cast<unsigned long>(indexData.size()));
                } else {
                    index = dictionaryWithIndexData(indexData);
                }
                const auto entry = findKey(index, key);
                if (entry == index.end()) {
                    self.didReadApplicationData(
                        std::nullopt, operation,
                        dataError(invalid ? NWDataErrorCode::InvalidIndex : NWDataErrorCode::NoRecord));
                    return;
                }
                self.readApplicationDataWithNVID(entry->second.nvid, entry->second.size, operation);
            });
        }));
}

// `size` comes from an index that passed indexDataRequiresRebuilding, so it is at most 100 and the
// cast to one byte loses nothing.
void NWPeripheral::readApplicationDataWithNVID(std::uint8_t nvid, std::uint16_t size, const std::string& operation) {
    performRPCOperation(
        NWRPCOperation("readData", 10, {nvid, static_cast<std::uint8_t>(size)}, kDevice, size, false),
        dataStep(operation, [operation, nvid, size](NWPeripheral& self, const pf::Data& bytes) {
            // The pen checksums as many bytes as are asked about: a short reply would pass as a
            // whole, shorter record.
            if (bytes.size() != size) {
                pf::logf(pf::LogLevel::Warning, "NWKestrelManager: a record of %u bytes came as %zu",
                         static_cast<unsigned>(size), bytes.size());
                self.didReadApplicationData(std::nullopt, operation, dataError(NWDataErrorCode::ChecksumMismatch));
                return;
            }
            self.verifiedStep(bytes, nvid, operation, [operation](NWPeripheral& self, const pf::Data& bytes) {
                self.didReadApplicationData(bytes, operation, std::nullopt);
            });
        }));
}

// Ends a write, whatever its outcome. The order matters: the clock stops so that the operation no
// longer counts as in progress, the completion is taken out of its member, and only then does the
// queue advance, since the next write may put its own completion there at once.
void NWPeripheral::didWriteApplicationData(const std::string& operation, std::optional<pf::Error> error) {
    stopTimeoutClock(operation);
    auto completion = std::move(dataWriteOperationBlock_);
    dataWriteOperationBlock_ = nullptr;
    if (completion) environment_.completionExecutor([completion, error] { completion(error); });
    dequeueDataOperationBlockIfIdle();
}

// The read counterpart of didWriteApplicationData, with the same order of steps for the same
// reason.
void NWPeripheral::didReadApplicationData(std::optional<pf::Data> data, const std::string& operation,
                                          std::optional<pf::Error> error) {
    stopTimeoutClock(operation);
    auto completion = std::move(dataReadOperationBlock_);
    dataReadOperationBlock_ = nullptr;
    if (completion) environment_.completionExecutor([completion, data, error] { completion(data, error); });
    dequeueDataOperationBlockIfIdle();
}

// Gives the cached configuration directly, before returning, if an earlier read stored it;
// otherwise queues a read. A failed read is not cached, so the next call asks the pen again.
void NWPeripheral::readKestrelConnectAppConfigurationWithCompletionHandler(
    std::function<void(std::optional<pf::Dictionary>, std::optional<pf::Error>)> handler) {
    if (kestrelConnectAppConfiguration_) {
        handler(kestrelConnectAppConfiguration_, std::nullopt);
        return;
    }
    enqueueDataOperationBlock([weak = weak_from_this(), handler] {
        const auto self = weak.lock();
        if (!self) return;
        self->readApplicationDataForIdentifier(
            kConfigurationAppIdentifier, [weak, handler](std::optional<pf::Data> data, std::optional<pf::Error> error) {
                if (error) {
                    handler(std::nullopt, error);
                    return;
                }
                pf::Dictionary record;
                for (const auto& [key, value] : pf::TxtRecord::dictionaryFromTXTRecordData(data.value_or(pf::Data{}))) {
                    // A TXT entry with a key but no value becomes true: "a=1" gives the string
                    // "1", a bare "b" gives true.
                    record[key] = value ? pf::Value(pf::stringFromData(*value)) : pf::Value(true);
                }
                if (record.empty()) {
                    handler(std::nullopt, dataError(NWDataErrorCode::ConfigurationUndecodable));
                    return;
                }
                // Completions run on the completion executor; the cache belongs to the engine queue.
                if (const auto self = weak.lock()) {
                    self->environment_.engineQueue->async([weak, record] {
                        if (const auto self = weak.lock()) self->kestrelConnectAppConfiguration_ = record;
                    });
                }
                handler(record, std::nullopt);
            });
    });
}

// --- operation queue and clocks ---

void NWPeripheral::enqueueDataOperationBlock(DataOperationBlock block) {
    // The block has to start a read or write clock: the end of that operation is what sets off the
    // block after it.
    dataOperationQueue_.push_back(std::move(block));
    dequeueDataOperationBlockIfIdle();
}

// Runs the oldest waiting block unless a read or write is pending, so queued operations go one at
// a time and in order.
void NWPeripheral::dequeueDataOperationBlockIfIdle() {
    if (readOperationInProgress() || writeOperationInProgress() || dataOperationQueue_.empty()) return;
    // Taken off the queue before it runs, because an operation that fails its first checks ends at
    // once and re-enters this method, which would otherwise find the same block at the front.
    DataOperationBlock block = std::move(dataOperationQueue_.front());
    dataOperationQueue_.pop_front();
    block();
}

// The pending list doubles as the record of running operations, so there is no separate flag to
// keep in step.
bool NWPeripheral::readOperationInProgress() const {
    return std::any_of(timeoutArray_.begin(), timeoutArray_.end(), [](const auto& n) { return kindOf(n) == "read"; });
}

bool NWPeripheral::writeOperationInProgress() const {
    return std::any_of(timeoutArray_.begin(), timeoutArray_.end(), [](const auto& n) { return kindOf(n) == "write"; });
}

bool NWPeripheral::isPending(const std::string& operation) const {
    return std::find(timeoutArray_.begin(), timeoutArray_.end(), operation) != timeoutArray_.end();
}

// Puts `name` on the pending list and, given a handler, calls it after `timeout` if the name is
// still there. Without a handler nothing expires, and the name stays until stopTimeoutClock
// removes it.
void NWPeripheral::startTimeoutClock(const std::string& name, pf::TimeInterval timeout, std::function<void()> handler) {
    if (timeout == 0) return;
    timeoutArray_.push_back(name);
    if (!handler) return;
    // The clock fires on the engine queue, where the record's queues live.
    environment_.engineQueue->after(timeout, [weak = weak_from_this(), name, handler = std::move(handler)] {
        const auto self = weak.lock();
        // stopTimeoutClock does not cancel the scheduled call; it only removes the name, and the
        // call then finds nothing to do.
        if (self && self->isPending(name)) handler();
    });
}

void NWPeripheral::startDataOperationClock(const std::string& name, pf::TimeInterval timeout) {
    startTimeoutClock(name, timeout, [weak = weak_from_this(), name] {
        const auto self = weak.lock();
        if (!self) return;
        self->finishDataOperation(name, std::nullopt, dataError(NWDataErrorCode::TimedOut));
        // Replies still on their way belong to this operation: the channel drops them.
        self->channel_->resynchronize();
    });
}

void NWPeripheral::stopTimeoutClock(const std::string& name) { std::erase(timeoutArray_, name); }

// Makes whatever is pending expire soon through the usual clock, without running completions from
// here. The queue is not advanced between the stop and the start, so no waiting block can slip in.
void NWPeripheral::forceAnyPendingDataOperationTimeouts() {
    // A copy, since stopping and starting clocks changes timeoutArray_ during the loop.
    const auto pending = timeoutArray_;
    for (const auto& name : pending) {
        stopTimeoutClock(name);
        startDataOperationClock(name, kForcedTimeout);
    }
}

} // namespace kestrel
