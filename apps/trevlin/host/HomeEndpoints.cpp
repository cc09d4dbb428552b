#include "apps/trevlin/host/HomeEndpoints.h"

#include <cstring>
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

std::string installEndpoints(const std::optional<std::string>& analyticsServer,
                             const std::optional<std::string>& reportingServer, const std::optional<std::string>& caFile) {
    if (!analyticsServer && !reportingServer && !caFile) return {};
    // Everything is read and checked before anything is written: a refused command line
    // leaves the home as it was.
    std::optional<pf::Data> anchors;
    if (caFile) {
        pf::Error error;
        anchors = pf::FileUtil::readFile(*caFile, &error);
        // Missing, a directory or forbidden: the person needs to know which.
        if (!anchors) return "cannot read the CA file " + *caFile + ": " + std::strerror(static_cast<int>(error.code()));
    }
    const std::string dir = preferences();
    if (dir.empty()) return "cannot make the home's preferences folder";
    const std::string infoPath = dir + "/" + pf::Bundle::kOverrideFileName;
    std::optional<pf::Data> info;
    if (analyticsServer || reportingServer) {
        // The file's other keys are kept.
        pf::Dictionary keys;
        if (const auto existing = pf::FileUtil::readFile(infoPath)) {
            const auto parsed = pf::Plist::propertyListWithData(*existing);
            const auto* dictionary = parsed ? parsed->asDictionary() : nullptr;
            if (!dictionary) return infoPath + " is not a dictionary";
            keys = *dictionary;
        }
        if (analyticsServer) keys[tally::TallyNetworkUtil::kServerURLInfoKey] = *analyticsServer;
        if (reportingServer) keys[faultline::FLSDKController::kEndpointInfoKey] = *reportingServer;
        info = pf::Plist::dataWithPropertyList(keys, pf::Plist::Format::XML);
        if (!info) return "cannot write " + infoPath;
    }
    if (info && !pf::FileUtil::writeAtomically(infoPath, *info)) return "cannot write " + infoPath;
    if (anchors) {
        const std::string path = dir + "/" + pf::HttpClient::kInstalledAnchorsFileName;
        if (!pf::FileUtil::writeAtomically(path, *anchors)) return "cannot write " + path;
    }
    return {};
}

} // namespace trevlin::host
