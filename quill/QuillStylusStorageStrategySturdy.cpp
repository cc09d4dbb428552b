/*
 * Keeps a pen's name, owner link, preference data and URL history in fixed byte ranges of the
 * pen's storage. Public reads and writes go through perform(), which runs the work on the caller's
 * thread, or on workQueue_ when a block is given. The work builds a storage operation with a fresh
 * sequence number, enqueues it and waits, then updates the cached fields on success. mutex_ guards
 * those fields and is not held during a wait. A factory reset bypasses perform() and is enqueued
 * as its own operation.
 */
#include "quill/QuillStylusStorageStrategySturdy.h"

#include <algorithm>

#include "quill/QuillConversions.h"
#include "quill/QuillError.h"
#include "quill/QuillReadStorageOperation.h"
#include "quill/QuillResetStorageOperation.h"
#include "quill/QuillWriteStorageOperation.h"
#include "quill/QuillWriteStringStorageOperation.h"

namespace quill {
namespace {

// Ranges are a location and a length within one storage index. Index 0 holds the name in bytes 0
// to 31 and the owner link in bytes 32 to 95.
constexpr std::uint8_t kNameIndex = 0;
constexpr QuillStorageRange kNameRange{0, 32};
constexpr QuillStorageRange kOwnerLinkRange{32, 64};
constexpr std::uint8_t kPreferenceIndex = 1;
constexpr std::size_t kPreferenceLength = 64;
// Index 2 holds the current URL in bytes 0 to 31, then the ring's head in byte 32 and its count in
// byte 33.
constexpr std::uint8_t kURLIndex = 2;
constexpr QuillStorageRange kCurrentURLRange{0, 32};
constexpr QuillStorageRange kRingPositionRange{32, 2};
// The ring's slots follow from index 3 on, four to an index and 32 bytes each. Slot 5 would lie at
// index 3 + 5 / 4 = 4, offset (5 % 4) * 32 = 32.
constexpr std::uint8_t kFirstSlotIndex = 3;
constexpr std::size_t kSlotsPerIndex = 4;
constexpr std::uint32_t kURLLength = 32;
// This byte never occurs in valid UTF-8, so at the front of the name field it can't be mistaken
// for the start of a properly encoded name.
constexpr std::uint8_t kDirtyMark = 0xFE;

constexpr const char* kReadURLDescription = "Could not read from URL storage";
constexpr const char* kWriteURLDescription = "Unable to write to URL storage";

// A text as the pen gives it back once written: its bytes made valid UTF-8 and cut at the
// first NUL. The cache holds that, so what is shown now is what shows after a reconnect.
std::string heldText(const std::string& text) { return quillString(pf::dataFromString(text)); }

}  // namespace

QuillStylusStorageStrategySturdy::QuillStylusStorageStrategySturdy(std::shared_ptr<QuillStylusRadio> radio,
                                                                   std::shared_ptr<QuillOperationEnqueuer> enqueuer)
    : radio_(std::move(radio)),
      enqueuer_(std::move(enqueuer)),
      workQueue_(pf::DispatchQueue::create("net.pellmark.storageStrategy")) {}

void QuillStylusStorageStrategySturdy::setCommandCharacteristic(std::shared_ptr<pf::GattCharacteristic> characteristic) {
    std::lock_guard lock(mutex_);
    commandCharacteristic_ = std::move(characteristic);
}

void QuillStylusStorageStrategySturdy::setDataCharacteristic(std::shared_ptr<pf::GattCharacteristic> characteristic) {
    std::lock_guard lock(mutex_);
    dataCharacteristic_ = std::move(characteristic);
}

std::shared_ptr<pf::GattCharacteristic> QuillStylusStorageStrategySturdy::commandCharacteristic() const {
    std::lock_guard lock(mutex_);
    return commandCharacteristic_;
}

std::shared_ptr<pf::GattCharacteristic> QuillStylusStorageStrategySturdy::dataCharacteristic() const {
    std::lock_guard lock(mutex_);
    return dataCharacteristic_;
}

void QuillStylusStorageStrategySturdy::setTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = seconds;
}

QuillStorageChannels QuillStylusStorageStrategySturdy::channels() const {
    std::lock_guard lock(mutex_);
    return {radio_, dataCharacteristic_, commandCharacteristic_};
}

// Reads, writes and resets draw from the same counter, and a number is taken when the operation is
// built, not when it runs. The result is one byte, so 255 is followed by 0.
std::uint8_t QuillStylusStorageStrategySturdy::nextSequenceNumber() {
    std::lock_guard lock(mutex_);
    return ++commandChannelSequence_;
}

std::uint8_t QuillStylusStorageStrategySturdy::commandChannelSequence() const {
    std::lock_guard lock(mutex_);
    return commandChannelSequence_;
}

// Returns only when the operation is over, because the callers read its data and error straight
// afterwards. The lock is dropped before the wait; otherwise the cache getters would block for as
// long as the pen takes to answer.
void QuillStylusStorageStrategySturdy::enqueueAndWait(const std::shared_ptr<QuillStylusOperation>& operation) {
    {
        std::lock_guard lock(mutex_);
        operation->setTimeout(timeout_);
    }
    enqueuer_->enqueueOperation(operation, true);
}

QuillStylusStorageStrategySturdy::ReadOutcome QuillStylusStorageStrategySturdy::readStorage(std::uint8_t index,
                                                                                            QuillStorageRange range,
                                                                                            const std::string& description) {
    auto operation = std::make_shared<QuillReadStorageOperation>(channels(), nextSequenceNumber(), index, range, description);
    enqueueAndWait(operation);
    return {operation->data(), operation->error()};
}

// Callers pass as max the size of the field being written, which can be larger than the range:
// preference data of 10 bytes has a range of 10 and a max of 64.
QuillStylusStorageStrategy::OptionalError QuillStylusStorageStrategySturdy::writeStorage(
    std::uint8_t index, QuillStorageRange range, const pf::Data& data, std::size_t max, std::int64_t code,
    const std::string& description) {
    auto operation =
        std::make_shared<QuillWriteStorageOperation>(channels(), nextSequenceNumber(), index, range, description, data, max, code);
    enqueueAndWait(operation);
    return operation->error();
}

QuillStylusStorageStrategy::OptionalError QuillStylusStorageStrategySturdy::writeString(
    std::uint8_t index, const std::string& text, std::uint32_t offset, std::size_t max, std::int64_t code,
    const std::string& description) {
    auto operation = std::make_shared<QuillWriteStringStorageOperation>(channels(), nextSequenceNumber(), index, offset,
                                                                        description, text, max, code);
    enqueueAndWait(operation);
    return operation->error();
}

// Runs work in one of the two request forms. Without a block it runs here and fills the error
// slot; with one it is queued, the error slot is left alone and pendingAnswer is returned, which
// says nothing about the outcome. Synchronous work can therefore overlap with work on workQueue_,
// and shared fields need mutex_ in both.
template <class Value, class Block>
Value QuillStylusStorageStrategySturdy::perform(std::function<std::pair<Value, OptionalError>()> work, OptionalError* error,
                                                Block block, Value pendingAnswer) {
    if (block) {
        // The work lambdas capture a bare this; holding self in the queued block is what keeps the
        // object alive until they have run.
        workQueue_->async([self = shared_from_this(), work = std::move(work), block = std::move(block)] {
            const auto [value, failure] = work();
            block(value, failure);
        });
        return pendingAnswer;
    }
    const auto [value, failure] = work();
    if (error) *error = failure;
    return value;
}

// Friendly name and factory state.

QuillStylusStorageStrategySturdy::StringOutcome QuillStylusStorageStrategySturdy::readFriendlyNameNow() {
    // An empty cached name is not taken as an answer. It may stand for an untouched pen or for one
    // with a cleared name, and only the stored bytes tell which.
    if (auto cached = friendlyName(); cached && !cached->empty()) return {cached, std::nullopt};
    const auto outcome = readStorage(kNameIndex, kNameRange, "Unable to read friendly name");
    if (outcome.error) return {std::nullopt, outcome.error};
    // The mark laid over a cleared name is no character of it, nor is what an older name
    // left after it.
    const bool marked = outcome.data && !outcome.data->empty() && outcome.data->front() == kDirtyMark;
    // For example, the bytes FE 6E 6E 61 give an empty name with marked set, not a replacement
    // character followed by "nna".
    const std::string name = marked ? std::string() : quillString(*outcome.data);
    std::lock_guard lock(mutex_);
    friendlyName_ = name;
    // The name is empty for a clean pen and for a marked one; the third field keeps them apart for
    // markStylusAsDirty().
    return {name, std::nullopt, marked};
}

std::optional<std::string> QuillStylusStorageStrategySturdy::readFriendlyName(OptionalError* error, StringBlock block) {
    // A cached name is passed to the block on the caller's thread, before this returns; only a
    // read from the pen goes through workQueue_.
    if (auto cached = friendlyName(); cached && !cached->empty()) {
        if (block) block(cached, std::nullopt);
        return cached;
    }
    return perform<std::optional<std::string>>([this] {
        auto outcome = readFriendlyNameNow();
        return std::pair{outcome.value, outcome.error};
    }, error, std::move(block), std::nullopt);
}

bool QuillStylusStorageStrategySturdy::isFactoryClean(OptionalError* error, SuccessBlock block) {
    // A known name settles the question without a request. Otherwise the pen is asked again, even
    // if an empty name is cached, and the result is not stored.
    if (auto cached = friendlyName(); cached && !cached->empty()) {
        if (block) block(false, std::nullopt);
        return false;
    }
    return perform<bool>([this] {
        const auto outcome = readStorage(kNameIndex, kNameRange, "Unable to read factory clean state");
        if (outcome.error) return std::pair{false, outcome.error};
        // A dirty mark decodes as a replacement character, so a marked pen never reads as empty.
        return std::pair{quillString(*outcome.data).empty(), OptionalError()};
    }, error, std::move(block), false);
}

QuillStylusStorageStrategy::OptionalError QuillStylusStorageStrategySturdy::writeFriendlyNameNow(const std::string& name) {
    // The name goes first and the mark second, since both start at byte 0: in the other order the
    // write of the name would come after the mark in the same place.
    auto failure = writeString(kNameIndex, name, kNameRange.location, kNameRange.length, QuillErrorCode::FriendlyNameWrite,
                               "Unable to write friendly name");
    if (failure) return failure;
    const std::string held = heldText(name);
    {
        std::lock_guard lock(mutex_);
        // The cache follows the name write alone. If the mark below fails, the caller gets that
        // error although the name is already stored and cached.
        friendlyName_ = held;
    }
    // The test is on the held text, not on the argument: a name that begins with a NUL is not
    // empty itself, but it reads back as empty and needs the mark too.
    if (held.empty()) {
        // An empty name would read as factory clean: mark the pen as used.
        return writeStorage(kNameIndex, {0, 1}, {kDirtyMark}, 1, QuillErrorCode::FriendlyNameWrite,
                            "Unable to mark stylus as dirty");
    }
    return std::nullopt;
}

bool QuillStylusStorageStrategySturdy::writeFriendlyName(const std::string& name, OptionalError* error, SuccessBlock block) {
    return perform<bool>([this, name] {
        const auto failure = writeFriendlyNameNow(name);
        return std::pair{!failure, failure};
    }, error, std::move(block), false);
}

void QuillStylusStorageStrategySturdy::markStylusAsDirty() {
    std::uint64_t resets;
    {
        std::lock_guard lock(mutex_);
        // The count is taken when the mark is asked for, not when the queued block runs. If it is
        // 3 now and a reset raises it to 4 before the block starts, the block returns without
        // touching the pen.
        resets = resets_;
    }
    // A factory reset writes the identity colour too, which asks for this mark: run late, after
    // the reset, it would leave the pen just reset marked as used.
    const auto resetSince = [this, resets] {
        std::lock_guard lock(mutex_);
        return resets_ != resets;
    };
    workQueue_->async([self = shared_from_this(), resetSince] {
        if (resetSince()) return;
        const auto name = self->readFriendlyNameNow();
        // Only a name that was read successfully, is empty and carries no mark gets one; a real
        // name already shows use and would lose its first byte. The resets are compared again
        // because the read waits for the pen, and a reset may have been requested meanwhile. A
        // failure here is reported to nobody.
        if (!name.error && name.value && name.value->empty() && !name.markedUsed && !resetSince()) {
            self->writeStorage(kNameIndex, {0, 1}, {kDirtyMark}, 1, QuillErrorCode::FriendlyNameWrite,
                               "Unable to mark stylus as dirty");
        }
    });
}

// Owner link and preference data.

std::optional<std::string> QuillStylusStorageStrategySturdy::readOwnerLink(OptionalError* error, StringBlock block) {
    // Unlike the friendly name, an empty link in the cache is a full answer, so a pen without an
    // owner is asked only once until the cache is cleared.
    if (auto cached = ownerLink()) {
        if (block) block(cached, std::nullopt);
        return cached;
    }
    return perform<std::optional<std::string>>([this] {
        const auto outcome = readStorage(kNameIndex, kOwnerLinkRange, "Could not read owner link");
        if (outcome.error) return std::pair{std::optional<std::string>(), outcome.error};
        const std::string link = quillString(*outcome.data);
        std::lock_guard lock(mutex_);
        ownerLink_ = link;
        return std::pair{std::optional<std::string>(link), OptionalError()};
    }, error, std::move(block), std::nullopt);
}

bool QuillStylusStorageStrategySturdy::writeOwnerLink(const std::string& link, OptionalError* error, SuccessBlock block) {
    return perform<bool>([this, link] {
        const auto failure = writeString(kNameIndex, link, kOwnerLinkRange.location, kOwnerLinkRange.length,
                                         QuillErrorCode::OwnerLinkWrite, "Unable to write owner link");
        // The cached link changes only after the pen took the write, so a failed write leaves the
        // earlier value in place.
        if (!failure) {
            std::lock_guard lock(mutex_);
            ownerLink_ = heldText(link);
        }
        return std::pair{!failure, failure};
    }, error, std::move(block), false);
}

std::optional<pf::Data> QuillStylusStorageStrategySturdy::readPreferenceData(OptionalError* error, DataBlock block) {
    if (auto cached = preferenceData()) {
        if (block) block(cached, std::nullopt);
        return cached;
    }
    return perform<std::optional<pf::Data>>([this] {
        const auto outcome = readStorage(kPreferenceIndex, {0, kPreferenceLength}, "Unable to read preference data");
        if (outcome.error) return std::pair{std::optional<pf::Data>(), outcome.error};
        std::lock_guard lock(mutex_);
        // Missing data is cached as empty data, so the next call is answered without a request.
        preferenceData_ = outcome.data.value_or(pf::Data{});
        return std::pair{preferenceData_, OptionalError()};
    }, error, std::move(block), std::nullopt);
}

bool QuillStylusStorageStrategySturdy::writePreferenceData(const pf::Data& data, OptionalError* error, SuccessBlock block) {
    return perform<bool>([this, data] {
        const auto failure = writeStorage(kPreferenceIndex, {0, static_cast<std::uint32_t>(data.size())}, data,
                                          kPreferenceLength, QuillErrorCode::PreferenceDataWrite, "Unable to write preference data");
        if (!failure) {
            std::lock_guard lock(mutex_);
            // The cache takes the data at the length it was written: after a 10-byte write it
            // holds 10 bytes, whereas a read from the pen asks for the whole 64.
            preferenceData_ = data;
        }
        return std::pair{!failure, failure};
    }, error, std::move(block), false);
}

// The URL ring.

QuillStylusStorageStrategy::OptionalError QuillStylusStorageStrategySturdy::loadHeadAndCount() {
    // Makes one request at most; head and count are needed together, so both must be known to skip
    // it. The getters lock mutex_ themselves and are called before it is taken below.
    if (urlStringsStorageHead() && urlStringsStorageCount()) return std::nullopt;
    const auto outcome = readStorage(kURLIndex, kRingPositionRange, kReadURLDescription);
    if (outcome.error) return outcome.error;
    if (!outcome.data || outcome.data->size() < 2) {
        return quillErrorWithCode(QuillErrorCode::StorageReadFailed, kReadURLDescription,
                                  "An unknown error occurred when attempting to read from the stylus");
    }
    std::lock_guard lock(mutex_);
    const std::uint8_t head = (*outcome.data)[0];
    const std::uint8_t count = (*outcome.data)[1];
    // The head is kept as read even when it is out of range. The next URL write takes (head + 1) %
    // kURLSlots, which brings it back into the ring, and starts the count at 1.
    urlStringsStorageHead_ = head;
    // A head outside the ring would map reads past its slots: such a ring holds nothing.
    urlStringsStorageCount_ = head < kURLSlots && count <= kURLSlots ? count : 0;
    return std::nullopt;
}

std::size_t QuillStylusStorageStrategySturdy::urlStringsCount() {
    // A failed load gives a count of 0. Nothing is cached in that case, so the next call asks the
    // pen again.
    loadHeadAndCount();
    return urlStringsStorageCount().value_or(0);
}

// Reads the current URL, or the entry that is index steps older than the newest one. Slot indices
// are checked against the count first; if the ring's position could not be loaded the count is 0,
// and they are refused as out of bounds.
QuillStylusStorageStrategySturdy::StringOutcome QuillStylusStorageStrategySturdy::readURLStringNow(std::size_t index) {
    std::uint8_t storageIndex = kURLIndex;
    std::uint32_t offset = kCurrentURLRange.location;
    if (index != kCurrentURLIndex) {
        loadHeadAndCount();
        const std::size_t count = urlStringsStorageCount().value_or(0);
        if (index >= count || index >= kURLSlots) {
            return {std::nullopt, quillErrorWithCode(QuillErrorCode::StorageIndexOutOfBounds, "Unable to read URL string",
                                                     "Index out of bounds for reading URL string")};
        }
        const long head = urlStringsStorageHead().value_or(0);
        // Entries run backwards from the head, so the difference can be negative and needs a
        // signed type. With head 0, index 1 gives -1, which becomes kURLSlots - 1, the last slot.
        // One addition is enough: a count above 0 means the head is inside the ring, and index is
        // below kURLSlots.
        long slot = head - static_cast<long>(index);
        if (slot < 0) slot += kURLSlots;
        storageIndex = static_cast<std::uint8_t>(kFirstSlotIndex + slot / kSlotsPerIndex);
        offset = static_cast<std::uint32_t>((slot % kSlotsPerIndex) * kURLLength);
    }
    const auto outcome = readStorage(storageIndex, {offset, kURLLength}, kReadURLDescription);
    if (outcome.error) return {std::nullopt, outcome.error};
    const std::string url = quillString(*outcome.data);
    // Only the current URL has a cache; reading a ring entry costs a request each time.
    if (index == kCurrentURLIndex) {
        std::lock_guard lock(mutex_);
        currentURLString_ = url;
    }
    return {url, std::nullopt};
}

std::optional<std::string> QuillStylusStorageStrategySturdy::readURLStringAtIndex(std::size_t index, OptionalError* error,
                                                                                  StringBlock block) {
    return perform<std::optional<std::string>>([this, index] {
        auto outcome = readURLStringNow(index);
        return std::pair{outcome.value, outcome.error};
    }, error, std::move(block), std::nullopt);
}

std::optional<std::string> QuillStylusStorageStrategySturdy::readCurrentURLString(OptionalError* error, StringBlock block) {
    if (auto cached = currentURLString()) {
        if (block) block(cached, std::nullopt);
        return cached;
    }
    return readURLStringAtIndex(kCurrentURLIndex, error, std::move(block));
}

// Here slot is a fixed place in the ring, not an age as in readURLStringNow(). With the head at 2,
// reading index 0 takes slot 2, while writing slot 0 goes to the ring's first place. Head and
// count are left to the caller.
QuillStylusStorageStrategy::OptionalError QuillStylusStorageStrategySturdy::writeURLStringNow(const std::string& url,
                                                                                              std::size_t slot) {
    if (slot == kCurrentURLIndex) {
        return writeString(kURLIndex, url, kCurrentURLRange.location, kURLLength, QuillErrorCode::URLStorageWrite,
                           kWriteURLDescription);
    }
    if (slot >= kURLSlots) {
        return quillErrorWithCode(QuillErrorCode::StorageIndexOutOfBounds, "Unable to write URL string",
                                  "Index out of bounds for writing URL string");
    }
    return writeString(static_cast<std::uint8_t>(kFirstSlotIndex + slot / kSlotsPerIndex), url,
                       static_cast<std::uint32_t>((slot % kSlotsPerIndex) * kURLLength), kURLLength,
                       QuillErrorCode::URLStorageWrite, kWriteURLDescription);
}

bool QuillStylusStorageStrategySturdy::writeURLString(const std::string& url, std::size_t slot, OptionalError* error,
                                                      SuccessBlock block) {
    return perform<bool>([this, url, slot] {
        const auto failure = writeURLStringNow(url, slot);
        return std::pair{!failure, failure};
    }, error, std::move(block), false);
}

// Writes a URL as the current one and adds it to the ring. The position is loaded before anything
// is written, because the slot to use depends on it. It is stored last, after the slot is filled,
// so that the pen's head does not move to a slot that has yet to receive its text.
QuillStylusStorageStrategy::OptionalError QuillStylusStorageStrategySturdy::writeCurrentURLStringNow(const std::string& url) {
    if (auto failure = loadHeadAndCount()) return failure;
    const std::uint8_t head = *urlStringsStorageHead();
    const std::uint8_t count = *urlStringsStorageCount();
    if (auto failure = writeURLStringNow(url, kCurrentURLIndex)) return failure;
    // An empty ring starts at slot 0; without this case the first URL would land in slot 1. From
    // head 0 and count 0 the result is head 0, count 1, and the next write gives head 1, count 2.
    // In a full ring the count stays at kURLSlots and the new entry replaces the oldest.
    const bool fresh = head == 0 && count == 0;
    const auto nextHead = static_cast<std::uint8_t>(fresh ? 0 : (head + 1) % kURLSlots);
    const auto nextCount = static_cast<std::uint8_t>(fresh ? 1 : std::min<std::size_t>(count + 1, kURLSlots));
    if (auto failure = writeURLStringNow(url, nextHead)) return failure;
    if (nextHead != head || nextCount != count) {
        // Head and count travel in one two-byte write, not in two requests that could fail
        // separately.
        if (auto failure = writeStorage(kURLIndex, kRingPositionRange, {nextHead, nextCount}, 2,
                                        QuillErrorCode::URLStorageWrite, kWriteURLDescription)) {
            // The pen may hold either position now: read it again next time.
            std::lock_guard lock(mutex_);
            urlStringsStorageHead_.reset();
            urlStringsStorageCount_.reset();
            return failure;
        }
    }
    std::lock_guard lock(mutex_);
    // The cached position and URL are updated together, only after the writes to the pen have
    // succeeded.
    urlStringsStorageHead_ = nextHead;
    urlStringsStorageCount_ = nextCount;
    currentURLString_ = heldText(url);
    return std::nullopt;
}

bool QuillStylusStorageStrategySturdy::writeCurrentURLString(const std::string& url, OptionalError* error, SuccessBlock block) {
    return perform<bool>([this, url] {
        const auto failure = writeCurrentURLStringNow(url);
        return std::pair{!failure, failure};
    }, error, std::move(block), false);
}

// The count is taken once, before the first read. An entry that can't be read is passed on with no
// value and its error, and the loop continues unless the block sets stop. The block runs on the
// caller's thread with no lock held, so it may call back into the strategy.
void QuillStylusStorageStrategySturdy::enumerateURLStringsWithBlock(const URLEnumerationBlock& block) {
    if (!block) return;
    const std::size_t count = urlStringsCount();
    for (std::size_t i = 0; i < count; ++i) {
        const auto outcome = readURLStringNow(i);
        bool stop = false;
        block(outcome.value, i, outcome.error, stop);
        if (stop) return;
    }
}

// Reset and the cache.

bool QuillStylusStorageStrategySturdy::resetToFactoryDefaults(OptionalError* error, bool asynchronous, SuccessBlock block) {
    {
        std::lock_guard lock(mutex_);
        // Raised before the operation is built, so a mark already waiting on workQueue_ sees the
        // change even while the reset is still queued.
        ++resets_;
    }
    auto operation = std::make_shared<QuillResetStorageOperation>(channels(), nextSequenceNumber());
    if (asynchronous) {
        if (block) {
            operation->setQuillCompletion([operation, block] {
                const auto failure = operation->error();
                block(!failure, failure);
            });
        }
        {
            // This path does not go through enqueueAndWait(), so it sets the time-out itself. That
            // has to come before enqueuing, since the operation reads its time-out when it starts.
            std::lock_guard lock(mutex_);
            operation->setTimeout(timeout_);
        }
        enqueuer_->enqueueOperation(operation, false);
        // False here means that the outcome is pending, not that the reset failed.
        return false;
    }
    enqueueAndWait(operation);
    const auto failure = operation->error();
    if (error) *error = failure;
    // The synchronous form calls the block as well, on the caller's thread and after the error
    // slot is filled.
    if (block) block(!failure, failure);
    return !failure;
}

// Forgets what was read or written so that the next reads go to the pen. Head and count go too,
// which makes the next URL request load the ring's position again. The reset count and the
// sequence number are kept: a waiting mark still compares against the former.
void QuillStylusStorageStrategySturdy::clearCachedValues() {
    std::lock_guard lock(mutex_);
    friendlyName_.reset();
    ownerLink_.reset();
    currentURLString_.reset();
    preferenceData_.reset();
    urlStringsStorageHead_.reset();
    urlStringsStorageCount_.reset();
}

// The getters below return copies made under the lock, so the result stays valid if another thread
// changes the field. They lock mutex_ themselves; code that already holds it uses the fields
// directly.
std::optional<std::string> QuillStylusStorageStrategySturdy::friendlyName() const {
    std::lock_guard lock(mutex_);
    return friendlyName_;
}
std::optional<std::string> QuillStylusStorageStrategySturdy::ownerLink() const {
    std::lock_guard lock(mutex_);
    return ownerLink_;
}
std::optional<std::string> QuillStylusStorageStrategySturdy::currentURLString() const {
    std::lock_guard lock(mutex_);
    return currentURLString_;
}
std::optional<pf::Data> QuillStylusStorageStrategySturdy::preferenceData() const {
    std::lock_guard lock(mutex_);
    return preferenceData_;
}
std::optional<std::uint8_t> QuillStylusStorageStrategySturdy::urlStringsStorageHead() const {
    std::lock_guard lock(mutex_);
    return urlStringsStorageHead_;
}
std::optional<std::uint8_t> QuillStylusStorageStrategySturdy::urlStringsStorageCount() const {
    std::lock_guard lock(mutex_);
    return urlStringsStorageCount_;
}

}  // namespace quill
