#pragma once
// One diagnostic event as the event service takes it: a JSON object with the event's name and
// time, the pen, the device and the application. Missing texts go as "".

#include <optional>
#include <string>

#include "platform/http/HttpRequest.h"
#include "platform/values/Value.h"

namespace quill {

inline constexpr const char* kCollaborationAccept = "application/vnd.pellmark+json; version=0";

// What an event tells of the pen; all empty without one.
struct CollaborationEventPen {
    std::string serialNumber;  // the peripheral name
    std::string firmwareVersion;
    std::string hardwareVersion;
    std::string model;  // the friendly model name
};

struct CollaborationAppEvent {
    std::string name;
    std::string occurredAt;
    CollaborationEventPen pen;
    std::string deviceModel;
    std::string devicePlatform;
    std::string osVersion;
    std::string bundleId;
    std::string sdkVersion;
    std::int64_t writingStyle = 0;
    std::optional<std::string> shortcutOne;
    std::optional<std::string> shortcutTwo;

    pf::Value dictionary() const;
};

// The POST for one serialized event.
pf::HttpRequest collaborationPostRequest(const std::string& url, const pf::Data& body);

}  // namespace quill
