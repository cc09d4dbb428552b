#pragma once
// A device identifier shared by the maker's apps on one device: 40 lower-case hexadecimal
// characters, kept in this app's settings (kRecordKey, a dictionary) and copied into one of
// kSlotCount named persistent pasteboards, so another app finds the same identifier and a
// lost local copy can be told from a corrupted one by majority. An opted-out app answers
// forty zeros.
//
// The answer is cached in memory after the first call; setOptOut() drops the cache.
// Errors come in kErrorDomain: kSuccess, kOptedOut, kDiscrepancy (the answer is still
// given). Thread-safe.

#include <string>

#include "platform/values/Error.h"

namespace trevlin {

class SharedUDID final {
public:
    static constexpr const char* kRecordKey = "SharedUDID";
    static constexpr const char* kAppUIDKey = "SharedUDID_appUID";
    static constexpr const char* kSlotKey = "SharedUDID_slot";
    static constexpr const char* kCreatedKey = "SharedUDID_createdTS";
    static constexpr const char* kOptOutKey = "SharedUDID_optOutTS";
    static constexpr const char* kSlotPrefix = "org.SharedUDID.slot.";
    static constexpr const char* kPasteboardType = "org.SharedUDID";
    static constexpr int kSlotCount = 100;

    static constexpr const char* kErrorDomain = "org.SharedUDID";
    static constexpr int kSuccess = 0;
    static constexpr int kOptedOut = 1;
    static constexpr int kDiscrepancy = 2;

    SharedUDID() = delete;

    static std::string value() { return valueWithError(nullptr); }
    static std::string valueWithError(pf::Error* error);
    static void setOptOut(bool optOut);
};

} // namespace trevlin
