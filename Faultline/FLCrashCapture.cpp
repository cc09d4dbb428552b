/*
 * Brings up crash capture for the process and turns records left by earlier runs into session
 * files. start() runs in a fixed order: directory, earlier records, session identifier, context,
 * then the signal and exception handlers, which need the context. Converted records wait in a
 * file-level list until takeConvertedRecords() empties it. The context pointer is published last,
 * so context() gives null until the handlers are installed, and stays null if start() gives up on
 * the way.
 */
#include "Faultline/FLCrashCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLCrashtimeSource.h"
#include "Faultline/FLDebugLog.h"
#include "Faultline/FLExceptionCapture.h"
#include "Faultline/FLSignalCapture.h"
#include "Faultline/FLUUID.h"
#include "platform/crashtime/LoadedImages.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"
#include "platform/values/Uuid.h"

namespace faultline {
namespace {

namespace fs = std::filesystem;

// Turns "AB-12" into "ab12". The lambda takes unsigned char because tolower is undefined for
// negative char values.
std::string lowerWithoutDashes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Lower-case UUID (the build-id's first 16 bytes) of each image loaded now, to its address.
std::map<std::string, std::uint64_t> currentImages() {
    std::map<std::string, std::uint64_t> images;
    pf::LoadedImages::shared().refresh();
    pf::LoadedImages::Reader reader(pf::LoadedImages::shared());
    if (const auto* snapshot = reader.snapshot()) {
        for (int i = 0; i < snapshot->count; ++i) {
            const pf::LoadedImage& image = snapshot->images[i];
            // A 20-byte build-id gives a key of 32 hex digits, an 8-byte one a key of 16. Images
            // without a build-id are left out, and of two with the same key the later one stays.
            const std::size_t bytes = std::min<std::size_t>(image.buildIdLength, 16);
            if (bytes > 0) images[pf::hexString(pf::ByteView(image.buildId, bytes))] = image.textAddress;
        }
    }
    return images;
}

// Read and replaced without a lock, so it must not be changed while another thread converts
// records.
std::function<void(const std::string&)> directorySyncedHook;

void syncDirectory(const std::string& path) {
    // As the atomic file writes do, a failed sync is not an error: the file system may have none.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // The hook hears of successful syncs, not of attempts.
    if (synced && directorySyncedHook) directorySyncedHook(path);
}

std::atomic<FLContext*> startedContext{nullptr};
// Written by start(), taken by the facade; both on the starting thread.
std::vector<FLCrashFile> convertedRecords;

std::string installIdentifier() {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    if (auto stored = defaults.stringForKey(FLCrashCapture::kInstallIdentifierKey)) return *stored;
    const std::string created = pf::Uuid::create().string();
    defaults.setObject(pf::Value(created), FLCrashCapture::kInstallIdentifierKey);
    // Left in memory, it goes with a crash or an exit before the app's next write: the next run
    // makes another, counts as a new install and no longer matches this run's record.
    if (!defaults.synchronize()) pf::Log::write(pf::LogLevel::Error, "[Faultline] Unable to save the install identifier");
    // The new identifier serves this run even when saving it failed.
    return created;
}

} // namespace

void FLCrashCapture::setDirectorySyncedHook(std::function<void(const std::string&)> hook) {
    directorySyncedHook = std::move(hook);
}

FLContext* FLCrashCapture::context() { return startedContext.load(std::memory_order_acquire); }

// Leaves an empty list behind, so a second call does not hand out the same records again.
std::vector<FLCrashFile> FLCrashCapture::takeConvertedRecords() { return std::exchange(convertedRecords, {}); }

std::string FLCrashCapture::applicationDirectory() {
    std::string bundle = pf::Bundle::mainBundle()->bundleIdentifier();
    // A slash in the identifier would add a folder level: "com/example" becomes "com_example".
    std::replace(bundle.begin(), bundle.end(), '/', '_');
    return pf::Directories::cachesDirectory() + "/" + kRootDirectoryName + "/" + bundle;
}

// Returns how many records became sessions; `records` may be null when the caller wants just that
// number. A directory that cannot be opened gives 0.
int FLCrashCapture::convertRecords(const std::string& directory, const std::string& current,
                                  std::vector<FLCrashFile>* records) {
    std::error_code error;
    int converted = 0;
    std::map<std::string, std::uint64_t> images;
    bool imagesRead = false;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const fs::path path = entry.path();
        // The extension test also passes over the "prepared" and "invalid" folders made below
        // while the loop runs. `current` is compared as text, so it must be spelled as the
        // iterator spells it: directory, slash, name.
        if (path.extension() != std::string(".") + FLCrashFile::kRecordExtension || path.string() == current) continue;
        FLCrashFile file(path.string());
        const fs::path target = file.isValid() ? fs::path(directory) / "prepared" : fs::path(directory) / "invalid";
        fs::create_directories(target, error);
        if (!file.isValid()) {
            flDebugLog("[Faultline] Unable to process flrecord file " + path.string());
            // Its log goes with it: left here, it would reach invalid apart from it, a launch later.
            for (const std::string& item : {path.string(), file.logFilePath()}) {
                // Looks at the link itself, so a dangling link is moved too. A record without a
                // log is normal and skips the second item.
                if (!fs::exists(fs::symlink_status(item, error))) continue;
                pf::Error moveError;
                if (!pf::FileUtil::moveItem(item, invalidTargetFor(item, target.string()), &moveError)) {
                    flDebugLog("[Faultline] Failed to move file: " + moveError.localizedDescription());
                }
            }
            continue;
        }
        // Loaded images are read at the first valid record and reused for the rest, so a launch
        // with nothing to convert does not pay for it.
        if (!imagesRead) {
            images = currentImages();
            imagesRead = true;
        }
        file.symbolicateWithUUIDMap(images);
        const fs::path session = target / (file.identifier() + "." + FLCrashFile::kSessionExtension);
        // When the write fails, the record and its log stay where they are, and the next
        // conversion finds them again.
        if (file.writeFLFileToPath(session.string())) {
            // The session's name, and the prepared folder's when it was just made, reach the
            // disk before the record goes: a power loss between could otherwise lose both.
            syncDirectory(target.string());
            syncDirectory(directory);
            // The log is in the session now; left behind, it would be uploaded as a report of
            // its own.
            fs::remove(file.logFilePath(), error);
            fs::remove(path, error);
            ++converted;
            // Moved last, because the log's path is still asked of `file` above.
            if (records != nullptr) records->push_back(std::move(file));
        }
    }
    return converted;
}

// Finds a free name, so an earlier file is not overwritten: with "a.log" and "a-1.log" taken the
// result is "a-2.log". The number goes before the extension, which is kept. A dangling link counts
// as taken.
std::string FLCrashCapture::invalidTargetFor(const std::string& path, const std::string& directory) {
    const fs::path name = fs::path(path).filename();
    fs::path target = fs::path(directory) / name;
    std::error_code error;
    for (int n = 1; fs::exists(fs::symlink_status(target, error)); ++n) {
        target = fs::path(directory) / (name.stem().string() + "-" + std::to_string(n) + name.extension().string());
    }
    return target.string();
}

std::optional<std::string> FLCrashCapture::start(const std::string& apiKey, FLCrashComplete crashComplete,
                                                  bool convertEarlierRecords) {
    static std::atomic<bool> started{false};
    // The flag is set before any work and not cleared on failure, so a start that failed is not
    // repeated in this process.
    if (started.exchange(true)) return std::nullopt;
    const std::string directory = applicationDirectory();
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) {
        pf::Log::write(pf::LogLevel::Error, "[Faultline] Unable to create directory " + directory);
        return std::nullopt;
    }
    if (convertEarlierRecords) {
        // Nothing needs to be excluded, hence the empty `current`: this run's record path is not
        // chosen until later. Moving this step below the context set-up would mean passing that
        // path.
        convertRecords(directory, "", &convertedRecords);
        fs::remove(fs::path(directory) / kMarkerFileName, error);
    }

    const std::string install = installIdentifier();
    const std::string digest = pf::hexDigest(pf::DigestAlgorithm::SHA1, install);
    // The segment data is the digest's text, 40 hex characters, not its 20 raw bytes.
    const auto session = FLUUID::generateWithSegmentData(pf::Data(digest.begin(), digest.end()));
    if (!session) return std::nullopt;

    const auto bundle = pf::Bundle::mainBundle();
    FLContextConfig config;
    config.apiKey = apiKey;
    config.sessionIdentifier = session->stringValue();
    // The file name carries the identifier in lower case without dashes, while the context and the
    // caller get it unchanged.
    config.recordPath = directory + "/" + lowerWithoutDashes(config.sessionIdentifier) + "." + FLCrashFile::kRecordExtension;
    config.markerPath = directory + "/" + kMarkerFileName;
    config.storagePath = pf::Directories::documentsDirectory();
    config.installIdentifier = install;
    config.vendorIdentifier = pf::Device::current().identifierForVendor().string();
    config.device = pf::Device::current().facts();
    config.bundleIdentifier = bundle->bundleIdentifier();
    config.bundleVersion = bundle->build();
    config.shortVersion = bundle->version();
    config.crashComplete = crashComplete;
    FLContext* context = FLContext::setUp(config);
    if (context == nullptr) return std::nullopt;
    // A failed preparation is logged but does not end the start: the handlers are still installed
    // and the session identifier is returned.
    if (!FLCrashtimeSource::prepare()) pf::Log::write(pf::LogLevel::Error, "[Faultline] Crash capture unavailable");
    // Static, so the reference passed to install() stays valid after this function returns.
    static FLCrashtimeSource source;
    FLSignalCapture::install(*context, source);
    FLExceptionCapture::install(*context);
    // The release store pairs with the acquire load in context(): a thread that sees the pointer
    // also sees the finished set-up behind it.
    startedContext.store(context, std::memory_order_release);
    return config.sessionIdentifier;
}

} // namespace faultline
