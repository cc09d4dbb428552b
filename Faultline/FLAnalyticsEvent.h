#pragma once
// The analytics events of the application and of its view controllers: an event record
// whose payload is a one-line JSON object of the event identifier and a few string values.
// Constructors answer nothing for notifications and view controllers that make no event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Faultline/FLEventLog/FLEventLogEvent.h"

namespace faultline {

class FLAnalyticsEvent final : public FLEventLogEvent {
public:
    using StringPayload = std::vector<std::pair<std::string, std::string>>;

    FLAnalyticsEvent(std::uint32_t priority, std::uint64_t timestamp, std::string key, std::string eventIdentifier,
                     StringPayload stringPayloadValues = {});

    static FLAnalyticsEvent applicationInstalled(std::uint64_t timestamp, std::string eventIdentifier);
    static FLAnalyticsEvent applicationLaunched(std::uint64_t timestamp, std::string eventIdentifier);
    static FLAnalyticsEvent applicationCrashed(std::uint64_t timestamp, std::string eventIdentifier);
    // `highPriorityEventOnBackground` raises "app_became_inactive" to high priority.
    static std::optional<FLAnalyticsEvent> withApplicationNotificationName(std::string_view name,
                                                                           std::uint64_t timestamp,
                                                                           std::string eventIdentifier,
                                                                           bool highPriorityEventOnBackground);
    // Nothing when the class has no name; a missing title is the empty string.
    static std::optional<FLAnalyticsEvent> withEventForViewController(std::string_view className,
                                                                      std::optional<std::string> title,
                                                                      std::string key, std::uint64_t timestamp,
                                                                      std::string eventIdentifier);

    const std::string& eventIdentifier() const { return eventIdentifier_; }
    const StringPayload& stringPayloadValueDict() const { return stringPayloadValues_; }

    static constexpr const char* kViewControllerAppeared = "view_controller_appeared";
    static constexpr const char* kViewControllerDisappeared = "view_controller_disappeared";

private:
    std::string eventIdentifier_;
    StringPayload stringPayloadValues_;
};

} // namespace faultline
