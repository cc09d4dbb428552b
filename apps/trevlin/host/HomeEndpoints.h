#pragma once
// Points the app's analytics and crash reporter at report servers by writing the home, where the app looks in
// every build: the addresses into the Info keys the home overrides
// (Library/Preferences/BundleInfo.plist, its other keys kept) and the authorities HTTPS
// servers are trusted by (Library/Preferences/TrustAnchors.pem). Both stay for later runs.
// Call after the home is set and before anything reaches the network. Each answers an error
// text, empty on success.

#include <string>

namespace trevlin::host {

std::string installAnalyticsServer(const std::string& url);
// The crash reporter's settings endpoint, FaultlineAPIEndpoint.
std::string installReportingServer(const std::string& url);
std::string installTrustAnchors(const std::string& caFile);

} // namespace trevlin::host
