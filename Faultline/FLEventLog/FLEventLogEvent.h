#pragma once
// One analytics event as the event logs hold it, and its one-line encoding:
//   <timestamp> TAB <key> [TAB <payload length> TAB <payload bytes>] LF
// The length lets a payload hold TAB and LF bytes. An immutable value.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Data.h"

namespace faultline {

class FLEventLogEvent {
public:
    enum Priority : std::uint32_t { kHigh = 0, kMedium = 1, kLow = 2 };

    FLEventLogEvent(std::uint32_t priority, std::uint64_t timestamp, std::string key,
                    std::optional<pf::Data> payload = std::nullopt);
    virtual ~FLEventLogEvent() = default;

    pf::Data eventData() const;
    std::uint32_t hash() const;
    bool operator==(const FLEventLogEvent& other) const;

    std::uint32_t priority() const { return priority_; }
    std::uint64_t timestamp() const { return timestamp_; }
    const std::string& key() const { return key_; }
    const std::optional<pf::Data>& payload() const { return payload_; }

private:
    std::uint32_t priority_;
    std::uint64_t timestamp_;
    std::string key_;
    std::optional<pf::Data> payload_;
};

// Identifiers and timestamps of analytics events.
struct FLAnalyticsIdentifierGenerator {
    // A new random UUID, upper-case 8-4-4-4-12.
    static std::string generateSessionFragmentIdentifier();
    static std::string generateEventIdentifier();
};

struct FLAnalyticsTimestampGenerator {
    // Milliseconds since 1970 by the current clock, rounded down.
    static std::uint64_t generateAnalyticsTimestamp();
};

} // namespace faultline
