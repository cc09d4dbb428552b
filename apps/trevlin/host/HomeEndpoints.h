#pragma once
// Points the app's analytics and crash reporter at report servers by writing the home, where the app looks in
// every build: the addresses into the Info keys the home overrides
// (Library/Preferences/BundleInfo.plist, its other keys kept) and the authorities HTTPS
// servers are trusted by (Library/Preferences/TrustAnchors.pem). Both stay for later runs.
// Call after the home is set and before anything reaches the network. Answers an error text,
// empty on success; on an error found before writing (an unreadable CA file, a preferences
// folder that cannot be made, a BundleInfo.plist that is no dictionary) nothing is written.

#include <optional>
#include <string>

namespace trevlin::host {

// The reporting server is the crash reporter's settings endpoint, FaultlineAPIEndpoint.
std::string installEndpoints(const std::optional<std::string>& analyticsServer,
                             const std::optional<std::string>& reportingServer, const std::optional<std::string>& caFile);

} // namespace trevlin::host
