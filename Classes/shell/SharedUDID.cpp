/*
 * Works out a 40-character identifier that is held in this app's user defaults and mirrored in a
 * set of named pasteboard slots. A usable identifier in the defaults wins; otherwise the most
 * frequent one among the slots is adopted, and a fresh one is made only when neither exists. The
 * result is cached in the process under a lock, while changing the opt-out rewrites the stored
 * record and drops the cache. The outcome travels through the optional error argument, which is
 * filled on success too, so callers must look at its code.
 */
#include "Classes/shell/SharedUDID.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/values/Crypto.h"
#include "platform/device/Pasteboard.h"
#include "platform/values/Text.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Uuid.h"

namespace trevlin {

namespace {

// Guards `cached` and also every run of computeValue, which takes no lock itself and relies on its
// callers holding this one.
std::mutex cacheMutex;
std::optional<std::string> cached;

pf::Error makeError(int code, std::string description) {
    return pf::Error(SharedUDID::kErrorDomain, code, {{pf::Error::kLocalizedDescriptionKey, std::move(description)}});
}

void report(pf::Error* error, pf::Error value) {
    if (error) *error = std::move(value);
}

// The MD5 digest gives 32 hex digits and the number 8 more, which makes the 40 that isIdentifier
// demands. Random bytes 01 02 03 04 yield the ending "01020304"; if no random bytes come, the
// ending is "00000000" and the digest alone sets identifiers apart.
std::string freshIdentifier() {
    const auto digest = pf::hexDigest(pf::DigestAlgorithm::MD5, pf::Uuid::create().string());
    const auto random = pf::randomBytes(4);
    std::uint32_t number = 0;
    if (random) for (auto byte : *random) number = (number << 8) | byte;
    return digest + pf::formatC("%08x", static_cast<unsigned>(number % 4294967295u));
}

// The identifier's one form; anything else in a record (a damaged copy, another app's idea
// of an identifier) is no identifier and must never reach a server.
bool isIdentifier(const std::string& text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string slotName(int slot) { return pf::formatC("%s%d", SharedUDID::kSlotPrefix, slot); }

// Hands out a pointer rather than a copy, so the record has to outlive its use; null when the key
// is missing.
const std::string* stringIn(const pf::Dictionary& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : it->second.asString();
}

// Reads the local record, then the slots, settles on an identifier, and saves before it reports.
// Expects `cacheMutex` to be held.
std::string computeValue(pf::Error* error) {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    std::string appUID = defaults.stringForKey(SharedUDID::kAppUIDKey).value_or("");
    if (appUID.empty()) appUID = pf::Uuid::create().string();

    std::optional<pf::Dictionary> local = defaults.dictionaryForKey(SharedUDID::kRecordKey);
    std::string identifier, mySlot;
    std::optional<pf::Value> optOutDate;
    if (local) {
        // The same key names the whole record in the defaults and the identifier inside it.
        if (const auto* id = stringIn(*local, SharedUDID::kRecordKey); id && isIdentifier(*id)) identifier = *id;
        if (const auto* slot = stringIn(*local, SharedUDID::kSlotKey)) mySlot = *slot;
        if (auto it = local->find(SharedUDID::kOptOutKey); it != local->end()) optOutDate = it->second;
    }

    std::vector<std::string> slots;
    slots.reserve(SharedUDID::kSlotCount);
    for (int i = 0; i < SharedUDID::kSlotCount; ++i) slots.push_back(slotName(i));
    // The loop below pairs `boards[i]` with `slots[i]`, so the result must have one entry per
    // name, in the same order.
    const auto boards = pf::Pasteboard::existingPasteboardsWithNames(slots);

    std::map<std::string, int> counts;
    std::optional<std::string> freeSlot;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& name = slots[i];
        const auto& board = boards[i];
        const auto item = board ? board->valueForPasteboardType(SharedUDID::kPasteboardType) : pf::Value();
        const auto* record = item.asDictionary();
        const auto* id = record ? stringIn(*record, SharedUDID::kRecordKey) : nullptr;
        // A missing board, a value that is no dictionary and an empty identifier all count as
        // free; only the first such slot is remembered.
        if (!id || id->empty()) {
            if (!freeSlot) freeSlot = name;
            continue;
        }
        // A copy in another form is not counted, nor is its slot taken as free: it may be
        // another app's to mend.
        if (isIdentifier(*id)) ++counts[*id];
        const auto* owner = stringIn(*record, SharedUDID::kAppUIDKey);
        if (owner && *owner == appUID) {
            mySlot = name;
            // A slot's date can replace a local opt-out date but cannot opt the app out by itself.
            if (auto it = record->find(SharedUDID::kOptOutKey); optOutDate && it != record->end()) optOutDate = it->second;
        }
    }
    std::string mostFrequent;
    int best = 0;
    for (const auto& [id, count] : counts) {
        // The map runs in ascending order and `>=` lets a later entry win a tie: with two copies
        // each of "aa…" and "bb…", "bb…" is chosen, whatever slots they sit in.
        if (count >= best) best = count, mostFrequent = id;
    }

    bool discrepancy = false;
    bool save = false;
    if (!identifier.empty()) {
        // The local identifier stays in force even when the copies disagree; the difference is
        // only reported.
        discrepancy = !mostFrequent.empty() && mostFrequent != identifier;
    } else {
        identifier = mostFrequent.empty() ? freshIdentifier() : mostFrequent;
        if (!local) {
            local = pf::Dictionary{{SharedUDID::kRecordKey, identifier},
                                   {SharedUDID::kAppUIDKey, appUID},
                                   {SharedUDID::kCreatedKey, pf::Clock::now()}};
            if (optOutDate) (*local)[SharedUDID::kOptOutKey] = *optOutDate;
            save = true;
        } else {
            // A record without a usable identifier keeps the one it gets now, or the next
            // launch could make up another.
            (*local)[SharedUDID::kRecordKey] = identifier;
            save = true;
        }
    }
    // Claims a slot when the app has none, or writes its own again if that is the first free one.
    // `local` is set by now: either the identifier came from it or the branch above filled it.
    if (freeSlot && (mySlot.empty() || mySlot == *freeSlot)) {
        const auto board = pf::Pasteboard::pasteboardWithName(*freeSlot, true);
        board->setPersistent(true);
        (*local)[SharedUDID::kSlotKey] = *freeSlot;
        (*local)[SharedUDID::kAppUIDKey] = appUID;
        // Written after the slot and owner are entered, so that a later run recognises this copy
        // as its own by the app's identifier.
        board->setValue(*local, SharedUDID::kPasteboardType);
        save = true;
    }
    if (save) {
        defaults.setObject(*local, SharedUDID::kRecordKey);
        defaults.setObject(appUID, SharedUDID::kAppUIDKey);
        defaults.synchronize();
    }

    if (optOutDate) {
        report(error, makeError(SharedUDID::kOptedOut, "Application with unique id " + appUID +
                                                           " is opted-out from SharedUDID"));
        // The zeros are only returned, never stored, so the record keeps the real identifier for
        // when the opt-out is lifted.
        return std::string(40, '0');
    }
    if (discrepancy) {
        report(error, makeError(SharedUDID::kDiscrepancy,
                                "Found a discrepancy between stored SharedUDID (reliable) and redundant copies; one "
                                "of the apps on the device is most likely corrupting the SharedUDID protocol"));
    } else {
        report(error, makeError(SharedUDID::kSuccess, "SharedUDID succesfully retrieved"));
    }
    return identifier;
}

} // namespace

// The lock is held through the whole computation, so threads arriving together wait for one result
// instead of each making up an identifier.
std::string SharedUDID::valueWithError(pf::Error* error) {
    std::lock_guard lock(cacheMutex);
    if (cached) {
        report(error, makeError(kSuccess, "SharedUDID in cache from first call"));
        return *cached;
    }
    cached = computeValue(error);
    return *cached;
}

void SharedUDID::setOptOut(bool optOut) {
    // One lock over the whole change: a value() worked out meanwhile could otherwise save the
    // record it read before the change, and the change would be lost.
    std::lock_guard lock(cacheMutex);
    if (!cached) computeValue(nullptr);  // makes the record the change goes into
    auto defaults = pf::UserDefaults::standardUserDefaults();
    auto record = defaults.dictionaryForKey(kRecordKey).value_or(pf::Dictionary{});
    if (optOut) {
        record[kOptOutKey] = pf::Clock::now();
    } else {
        record.erase(kOptOutKey);
    }
    defaults.setObject(record, kRecordKey);
    defaults.synchronize();
    // Makes the next valueWithError read the changed record instead of answering from before the
    // change.
    cached.reset();
}

} // namespace trevlin
