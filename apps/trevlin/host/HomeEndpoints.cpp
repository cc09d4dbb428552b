#include "apps/trevlin/host/HomeEndpoints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
// Far past any bundle of authorities (a system's whole set is under a megabyte): a device
// with no end (/dev/zero) given by mistake would fill the memory. A pipe still reads.
constexpr std::size_t kLargestCaFile = 16 << 20;

// The CA file's bytes; none with errno set when it cannot be read (EFBIG past
// kLargestCaFile).
std::optional<pf::Data> readCaFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    pf::Data contents;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : (contents.size() + static_cast<std::size_t>(n) > kLargestCaFile ? EFBIG : 0);
        if (error != 0) {
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        contents.insert(contents.end(), buffer, buffer + n);
    }
    ::close(fd);
    return contents;
}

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
        anchors = readCaFile(*caFile);
        // Missing, a directory, forbidden or endless: the person needs to know which.
        if (!anchors) {
            const int error = errno;
            return "cannot read the CA file " + *caFile + ": " +
                   (error == EFBIG ? "larger than " + std::to_string(kLargestCaFile >> 20) +
                                         " MB, which no bundle of certificates is"
                                   : std::string(std::strerror(error)));
        }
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
