#include "apps/trevlin/host/HomeEndpoints.h"

#include <filesystem>

#include "Faultline/FLSDKController.h"
#include "analytics/TallyNetworkUtil.h"
#include "platform/device/Bundle.h"
#include "platform/http/HttpClient.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"

namespace trevlin::host {

namespace {
// The preferences folder, made when missing; empty when it cannot be.
std::string preferences() {
    const std::string dir = pf::Directories::preferencesDirectory();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return error ? std::string() : dir;
}
} // namespace

// Sets one Info key in the home's BundleInfo.plist, keeping the others.
std::string installInfoKey(const std::string& key, const std::string& value) {
    const std::string dir = preferences();
    if (dir.empty()) return "cannot make the home's preferences folder";
    const std::string path = dir + "/" + pf::Bundle::kOverrideFileName;
    pf::Dictionary keys;
    if (const auto existing = pf::FileUtil::readFile(path)) {
        const auto parsed = pf::Plist::propertyListWithData(*existing);
        const auto* dictionary = parsed ? parsed->asDictionary() : nullptr;
        if (!dictionary) return path + " is not a dictionary";
        keys = *dictionary;
    }
    keys[key] = value;
    const auto data = pf::Plist::dataWithPropertyList(keys, pf::Plist::Format::XML);
    if (!data || !pf::FileUtil::writeAtomically(path, *data)) return "cannot write " + path;
    return {};
}

std::string installAnalyticsServer(const std::string& url) {
    return installInfoKey(tally::TallyNetworkUtil::kServerURLInfoKey, url);
}

std::string installReportingServer(const std::string& url) {
    return installInfoKey(faultline::FLSDKController::kEndpointInfoKey, url);
}

std::string installTrustAnchors(const std::string& caFile) {
    const auto anchors = pf::FileUtil::readFile(caFile);
    if (!anchors) return "cannot read " + caFile;
    const std::string dir = preferences();
    if (dir.empty()) return "cannot make the home's preferences folder";
    const std::string path = dir + "/" + pf::HttpClient::kInstalledAnchorsFileName;
    if (!pf::FileUtil::writeAtomically(path, *anchors)) return "cannot write " + path;
    return {};
}

} // namespace trevlin::host
