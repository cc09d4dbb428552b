// Media, file and output-device records: the track and album now playing, the server's
// volume, its output devices, and the file browser's folder paths, listings and details.

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/ListRecord.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFields.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/image/ImageCodec.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Log.h"
#include "platform/ui/Screen.h"

namespace trevlin {
namespace {

constexpr const char* kCallGotAlbumUpdate = "gotAlbumUpdate";
// Servers report durations in seconds or, above this, in milliseconds.
constexpr float kLongestDurationInSeconds = 10000;
constexpr std::size_t kFileListEntryFields = FileListEntry::kFieldCount;

std::string text(std::string_view view) { return std::string(view); }

std::optional<std::string> unlessEmpty(std::string_view view) {
    if (view.empty()) return std::nullopt;
    return text(view);
}

} // namespace

bool CorvaneProtocolHandler::processMediaRecord(const Fields& fields) {
    using H = CorvaneProtocolHandler;
    static constexpr RecordRoute kRoutes[] = {
        {CommandWords::kMediaTrackUpdate, 6, &H::gotTrackName},
        {CommandWords::kMediaAlbumUpdate, 4, &H::gotAlbumName},
        {CommandWords::kAudioChanged, 2, &H::gotAudioVolumeChange},
        {CommandWords::kOutputDeviceList, 2, &H::gotOutputDeviceList},
        {CommandWords::kFolderPath, 2, &H::gotFolderPath},
        {CommandWords::kFileList, 3, &H::gotFileListMain},
        {CommandWords::kFileDetails, 5, &H::gotFileIconForPath},
    };
    return route(fields, kRoutes);
}

// --- Track, album and volume -----------------------------------------------------------------

void CorvaneProtocolHandler::gotTrackName(const Fields& fields) {
    const std::string name = text(fields[1]);
    const int number = RecordFields::intValue(fields[2]);
    float duration = RecordFields::floatValue(fields[3]);
    if (duration > kLongestDurationInSeconds) duration /= 1000;
    const float position = RecordFields::floatValue(fields[4]);
    const bool isPlaying = RecordFields::intValue(fields[5]) != 0;
    trackPositionCaptureTime_ = pf::Clock::now();
    if (const auto view = mediaViewDelegate_.lock()) view->gotTrackName(name, number, duration, position, isPlaying);
}

void CorvaneProtocolHandler::gotAlbumName(const Fields& fields) {
    albumName_ = text(fields[1]);
    artistName_ = text(fields[2]);
    artworkFileName_ = text(fields[3]);
    // A newer album replaces any still waiting for its artwork.
    pf::RunLoop::main().cancelPerforms(this, kCallGotAlbumUpdate);
    gotAlbumUpdate(0);
}

void CorvaneProtocolHandler::gotAlbumUpdate(int attempt) {
    const auto view = mediaViewDelegate_.lock();
    if (!view) return;
    const auto client = client_.lock();
    std::optional<pf::Data> artwork;
    // The name comes from the server: it is only ever read as one file inside the
    // temporary directory.
    if (client && pf::FileUtil::isSafeFileName(artworkFileName_)) artwork = client->getLocalfile(artworkFileName_, true);
    // Judged on the main thread: a picture past what the panel takes (twice the screen's longest
    // side) counts as none from its header, rather than being decoded whole here.
    std::string error;
    const bool isImage =
        artwork && pf::ImageCodec::decode(*artwork, 2 * pf::Screen::main().longestPixelSide(), error).has_value();
    if (!isImage && attempt < kAlbumArtworkRetries) {
        // The file block may still be on its way.
        pf::RunLoop::main().performAfter(kAlbumArtworkRetryDelay, weak_from_this(), kCallGotAlbumUpdate,
                                         [this, attempt] { gotAlbumUpdate(attempt + 1); });
        return;
    }
    view->gotAlbumName(albumName_, artistName_, artwork);
}

void CorvaneProtocolHandler::gotAudioVolumeChange(const Fields& fields) {
    const float previous = audioVolume_;
    audioVolume_ = RecordFields::floatValue(fields[1]);
    // The first report after a login only tells that the server has a volume.
    if (previous == kNoAudioVolume) return;
    if (const auto delegate = delegate_.lock()) delegate->gotAudioVolumeChange();
}

// --- Output devices --------------------------------------------------------------------------

void CorvaneProtocolHandler::gotOutputDeviceList(const Fields& fields) {
    std::vector<std::vector<std::string>> devices;
    for (const auto& parts : InboundList::read(fields[1], kOutputDeviceListBounds, "Output device")) {
        devices.emplace_back(parts.begin(), parts.end());
    }
    if (const auto module = moduleDelegate_.lock()) module->gotOutputDeviceList(devices);
}

// --- Files -----------------------------------------------------------------------------------

void CorvaneProtocolHandler::gotFolderPath(const Fields& fields) {
    if (const auto browser = fileBrowserDelegate_.lock()) browser->gotFolderPath(text(fields[1]));
}

void CorvaneProtocolHandler::gotFileListMain(const Fields& fields) {
    const auto browser = fileBrowserDelegate_.lock();
    if (!browser) return;
    std::optional<std::vector<FileListEntry>> files;
    if (!fields[2].empty()) {
        // The record is the caller's: the entries view their texts in one copy they share.
        const ListRecord record(fields[2]);
        const std::string_view list = record.text();
        files.emplace(std::move(fileListRoom_)).reserve(InboundList::itemCount(list, kFileListBounds));
        InboundList::forEach(list, kFileListBounds, "File", [&files, &record](InboundList::Fields parts) {
            // An item cut short names no file the browser could show or ask for.
            if (parts.size() < kFileListEntryFields) return;
            files->emplace_back(record, FileListEntry::Texts{parts[0], parts[1], parts[2], parts[3], parts[4]});
        });
    }
    browser->gotFileList(std::move(files), text(fields[1]));
    // What the browser left is a list it no longer shows: its entries go, its room stays.
    if (files) {
        files->clear();
        fileListRoom_ = std::move(*files);
    }
}

void CorvaneProtocolHandler::gotFileIconForPath(const Fields& fields) {
    // The details are a row's texts: no longer than the list's own fields may be.
    if (fields[3].size() > kFileListBounds.maxFieldLength || fields[4].size() > kFileListBounds.maxFieldLength) {
        pf::logf(pf::LogLevel::Warning, "File details dropped: a text over %zu bytes", kFileListBounds.maxFieldLength);
        return;
    }
    if (const auto browser = fileBrowserDelegate_.lock()) {
        browser->gotIconForDirectory(text(fields[2]), text(fields[1]),
                                     FileDetails{unlessEmpty(fields[3]), unlessEmpty(fields[4])});
    }
}

bool CorvaneProtocolHandler::fileIconWithNameExists(const std::string& name) const {
    const auto client = client_.lock();
    if (!client || !pf::FileUtil::isSafeFileName(name)) return false;
    const auto path = client->getPathForLocalfile(name);
    return path && pf::FileUtil::fileExists(*path);
}

std::optional<pf::Data> CorvaneProtocolHandler::getImageDataForFileIconWithName(const std::string& name) const {
    const auto client = client_.lock();
    if (!client || !pf::FileUtil::isSafeFileName(name)) return std::nullopt;
    return client->getLocalfile(name, false);
}

} // namespace trevlin
