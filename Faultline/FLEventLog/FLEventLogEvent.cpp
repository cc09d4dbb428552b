/*
 * Encodes analytics events for the logs, compares and hashes them, and makes their identifiers and
 * timestamps.
 */
#include "Faultline/FLEventLog/FLEventLogEvent.h"

#include <cmath>
#include <functional>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "platform/values/Uuid.h"

namespace faultline {

FLEventLogEvent::FLEventLogEvent(std::uint32_t priority, std::uint64_t timestamp, std::string key,
                                 std::optional<pf::Data> payload)
    : priority_(priority), timestamp_(timestamp), key_(std::move(key)), payload_(std::move(payload)) {}

pf::Data FLEventLogEvent::eventData() const {
    std::string head = std::to_string(static_cast<long long>(timestamp_)) + "\t" + key_;
    // An empty payload still writes its length, 0, which keeps it apart from none. Timestamp 5,
    // key "a" and payload "xy" give 5, TAB, a, TAB, 2, TAB, xy, LF.
    if (payload_) head += "\t" + std::to_string(payload_->size()) + "\t";
    pf::Data line(head.begin(), head.end());
    if (payload_) line.insert(line.end(), payload_->begin(), payload_->end());
    line.push_back('\n');
    return line;
}

// Covers the same four fields as operator==, so equal events hash alike. The sum wraps, the
// timestamp gives only its low 32 bits, and std::hash need not repeat its values in another run,
// so the result is no use on disk.
std::uint32_t FLEventLogEvent::hash() const {
    const auto keyHash = static_cast<std::uint32_t>(std::hash<std::string>{}(key_));
    const auto payloadHash =
        payload_ ? static_cast<std::uint32_t>(std::hash<std::string_view>{}(std::string_view(
                       reinterpret_cast<const char*>(payload_->data()), payload_->size())))
                 : 0u;
    return priority_ + 2u * static_cast<std::uint32_t>(timestamp_) + 4u * keyHash + 8u * payloadHash;
}

bool FLEventLogEvent::operator==(const FLEventLogEvent& other) const {
    return priority_ == other.priority_ && timestamp_ == other.timestamp_ && key_ == other.key_ &&
           payload_ == other.payload_;
}

std::string FLAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier() { return pf::Uuid::create().string(); }

std::string FLAnalyticsIdentifierGenerator::generateEventIdentifier() { return pf::Uuid::create().string(); }

std::uint64_t FLAnalyticsTimestampGenerator::generateAnalyticsTimestamp() {
    // 1.2345 seconds is 1234.5 milliseconds and gives 1234.
    return static_cast<std::uint64_t>(std::floor(pf::Clock::timeIntervalSince1970() * 1000.0));
}

} // namespace faultline
