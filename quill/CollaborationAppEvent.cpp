/*
 * Turns an application event into a nested property-list dictionary and, separately, builds a POST
 * request around bytes the caller supplies. Neither function calls the other or sends anything.
 */
#include "quill/CollaborationAppEvent.h"

namespace quill {

pf::Value CollaborationAppEvent::dictionary() const {
    pf::Dictionary penFields{{"SerialNumber", pen.serialNumber},
                             {"FirmwareVersion", pen.firmwareVersion},
                             {"HardwareVersion", pen.hardwareVersion},
                             {"Model", pen.model}};
    pf::Dictionary device{{"Model", deviceModel}, {"Platform", devicePlatform}, {"OSVersion", osVersion}};
    // Every key is written even when a shortcut is unset: it becomes an empty string, which a
    // reader cannot tell from a shortcut set to empty text. The writing style goes out as decimal
    // text, not as an integer value.
    pf::Dictionary application{{"BundleId", bundleId},
                               {"SDKVersion", sdkVersion},
                               {"WritingPosition", std::to_string(writingStyle)},
                               {"Shortcut1", shortcutOne.value_or("")},
                               {"Shortcut2", shortcutTwo.value_or("")}};
    return pf::Dictionary{{"Name", name},
                          {"OccurredAt", occurredAt},
                          {"Pen", penFields},
                          {"Device", device},
                          {"Application", application}};
}

pf::HttpRequest collaborationPostRequest(const std::string& url, const pf::Data& body) {
    pf::HttpRequest request(url);
    request.method = "POST";
    request.headers.set("Accept", kCollaborationAccept);
    // Taken from the same body that is attached below, so the two must change together.
    request.headers.set("Content-Length", std::to_string(body.size()));
    request.body = body;
    request.redirectPolicy = pf::HttpRequest::RedirectPolicy::None;
    return request;
}

}  // namespace quill
