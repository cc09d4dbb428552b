/*
 * Turns application happenings into log events whose JSON payload is complete as soon as they are
 * constructed. The named factories choose a key and a priority, and the private helpers write the
 * payload bytes that the base class receives. Both lookup factories return nothing when their
 * input maps to no event, so callers must check the result before logging it.
 */
#include "Faultline/FLAnalyticsEvent.h"

#include "platform/ui/Application.h"
#include "platform/values/Json.h"

namespace faultline {
namespace {

// Quotes and escapes one string through the serializer. If that fails, an empty JSON string takes
// its place, so the surrounding object stays well formed.
std::string jsonString(const std::string& text) { return pf::Json::serialize(pf::Value(text)).value_or("\"\""); }

// Builds the object by hand, with the identifier first: identifier "ab" and one pair "k", "v" give
// {"eventId":"ab", "k":"v"}. A pair whose key is "eventId" would produce a duplicate key, as
// nothing filters it.
pf::Data payloadOf(const std::string& eventIdentifier, const FLAnalyticsEvent::StringPayload& values) {
    std::string json = "{" + jsonString("eventId") + ":" + jsonString(eventIdentifier);
    for (const auto& [key, value] : values) json += ", " + jsonString(key) + ":" + jsonString(value);
    json += "}";
    return pf::Data(json.begin(), json.end());
}

} // namespace

// The base is initialised before the members, so the payload is built while the identifier and
// values are still intact; only then are they moved into the fields.
FLAnalyticsEvent::FLAnalyticsEvent(std::uint32_t priority, std::uint64_t timestamp, std::string key,
                                   std::string eventIdentifier, StringPayload stringPayloadValues)
    : FLEventLogEvent(priority, timestamp, std::move(key), payloadOf(eventIdentifier, stringPayloadValues)),
      eventIdentifier_(std::move(eventIdentifier)),
      stringPayloadValues_(std::move(stringPayloadValues)) {}

FLAnalyticsEvent FLAnalyticsEvent::applicationInstalled(std::uint64_t timestamp, std::string eventIdentifier) {
    return {kHigh, timestamp, "app_installed", std::move(eventIdentifier)};
}

FLAnalyticsEvent FLAnalyticsEvent::applicationLaunched(std::uint64_t timestamp, std::string eventIdentifier) {
    return {kMedium, timestamp, "app_launched", std::move(eventIdentifier)};
}

FLAnalyticsEvent FLAnalyticsEvent::applicationCrashed(std::uint64_t timestamp, std::string eventIdentifier) {
    return {kMedium, timestamp, "app_crashed", std::move(eventIdentifier)};
}

std::optional<FLAnalyticsEvent> FLAnalyticsEvent::withApplicationNotificationName(std::string_view name,
                                                                                  std::uint64_t timestamp,
                                                                                  std::string eventIdentifier,
                                                                                  bool highPriorityEventOnBackground) {
    // Only resigning active has a priority that depends on the flag: kHigh when it is set,
    // otherwise kMedium.
    const struct {
        const char* notification;
        const char* key;
        std::uint32_t priority;
    } kinds[] = {
        {pf::kApplicationWillTerminateNotification, "app_terminated", kMedium},
        {pf::kApplicationDidReceiveMemoryWarningNotification, "app_memory_warning", kMedium},
        {pf::kApplicationDidEnterBackgroundNotification, "app_entered_background", kMedium},
        {pf::kApplicationWillEnterForegroundNotification, "app_entered_foreground", kMedium},
        {pf::kApplicationWillResignActiveNotification, "app_became_inactive",
         highPriorityEventOnBackground ? kHigh : kMedium},
        {pf::kApplicationDidBecomeActiveNotification, "app_became_active", kHigh},
    };
    for (const auto& kind : kinds) {
        // Compares the text, not the pointers. The identifier is moved only on a match, which
        // returns at once.
        if (name == kind.notification) return FLAnalyticsEvent(kind.priority, timestamp, kind.key, std::move(eventIdentifier));
    }
    return std::nullopt;
}

std::optional<FLAnalyticsEvent> FLAnalyticsEvent::withEventForViewController(std::string_view className,
                                                                             std::optional<std::string> title,
                                                                             std::string key, std::uint64_t timestamp,
                                                                             std::string eventIdentifier) {
    if (className.empty()) return std::nullopt;
    // Both keys are always written, so a missing title reads the same as an empty one.
    return FLAnalyticsEvent(kLow, timestamp, std::move(key), std::move(eventIdentifier),
                            {{"view_controller_class", std::string(className)},
                             {"view_controller_title", title.value_or("")}});
}

} // namespace faultline
