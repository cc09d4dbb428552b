// The handler's application records: the dock's application list, window lists, icons and
// the managed programs.
#include <atomic>
#include <cmath>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/KeyIndex.h"
#include "Classes/connection/ListRecord.h"
#include "Classes/connection/PathText.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFields.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/ImageCodec.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Screen.h"

namespace trevlin {
namespace {

// Sub-fields of an application item.
constexpr std::size_t kAppName = 0;
constexpr std::size_t kAppIsRunning = 1;
constexpr std::size_t kAppKeyField = 2;
constexpr std::size_t kAppPID = 3;
constexpr std::size_t kAppVersion = 5;
constexpr std::size_t kAppHasIcon = 6;
constexpr std::size_t kAppMinimumSubFields = 3;
// Sub-fields of an icon item.
constexpr std::size_t kIconName = 0;
constexpr std::size_t kIconKey = 1;
constexpr std::size_t kIconData = 2;

constexpr const char* kNoPID = "0";
constexpr const char* kIconFileSuffix = "_icon.png";
constexpr const char* kFolderIconKey = "FileBrowserFolderIcon";
constexpr int kMacServer = 0;
constexpr int kWindowsServer = 1;

// The size at which the main screen shows the foreground application's icon.
constexpr pf::Size kApplicationChangeIconSize{16, 16};

struct DecodedIcon {
    pf::ImagePtr image;
    std::string name;
    std::string key;
    int type;
};

int iconType(std::string_view name, std::string_view key) {
    if (name == "Finder" || name == "Windows Explorer") return CorvaneProtocolHandler::kIconTypeFileManager;
    if (key == kFolderIconKey) return CorvaneProtocolHandler::kIconTypeFolder;
    return CorvaneProtocolHandler::kIconTypeApplication;
}

// A picture too large for the dock is refused from its header, before its pixels are taken.
pf::ImagePtr decodeIconPicture(const pf::Data& bytes) {
    std::string error;
    auto pixels = pf::ImageCodec::decode(bytes, CorvaneProtocolHandler::kMaxIconPixelSide, error);
    if (!pixels) {
        pf::logf(pf::LogLevel::Warning, "Application icon skipped: %s", error.c_str());
        return nullptr;
    }
    return pf::Image::create(pixels->width, pixels->height, 1.0, std::move(pixels->rgba));
}

// The list bytes one decode holds against the shared count; given back when the decode
// ends, or when a task that never ran is dropped.
class HeldIconBytes final {
public:
    HeldIconBytes(std::shared_ptr<std::atomic<std::size_t>> count, std::size_t bytes)
        : count_(std::move(count)), bytes_(bytes) {
        count_->fetch_add(bytes_);
    }
    ~HeldIconBytes() { release(); }
    HeldIconBytes(const HeldIconBytes&) = delete;
    HeldIconBytes& operator=(const HeldIconBytes&) = delete;
    void release() {
        if (count_) count_->fetch_sub(bytes_);
        count_.reset();
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
    std::size_t bytes_;
};

// Runs on the decode executor: only the owned list text is touched here. Each picture is
// reduced to `largestSide` pixels as soon as it is decoded, so a few bytes of a large
// picture of one colour cannot make the dock hold hundreds of megabytes.
std::vector<DecodedIcon> decodeIcons(const std::string& list, int largestSide) {
    std::vector<DecodedIcon> icons;
    for (const auto& sub : InboundList::read(list, CorvaneProtocolHandler::kAppIconListBounds, "Application icon")) {
        if (sub.size() <= kIconData) continue;
        // The bounds are sized for the picture: a name or key longer than an application list
        // carries could never be shown, only held.
        const std::size_t most = CorvaneProtocolHandler::kAppListBounds.maxFieldLength;
        if (sub[kIconName].size() > most || sub[kIconKey].size() > most) continue;
        auto image = pf::Image::fittedWithin(decodeIconPicture(Utils::base64DataFromString(sub[kIconData])),
                                             largestSide);
        if (!image) continue;
        icons.push_back({std::move(image), std::string(sub[kIconName]), std::string(sub[kIconKey]),
                         iconType(sub[kIconName], sub[kIconKey])});
    }
    return icons;
}

} // namespace

bool CorvaneProtocolHandler::processAppRecord(const Fields& fields) {
    if (fields.empty()) return false;
    const std::string_view word = fields[0];
    if (word == CommandWords::kAppList) {
        if (fields.size() > 1) gotAppList(fields[1]);
    } else if (word == CommandWords::kAppWindowList) {
        if (fields.size() > 2) {
            if (const auto menuType = RecordFields::integer(fields[1])) gotAppWindowList(fields[2], *menuType);
        }
    } else if (word == CommandWords::kAppIcon) {
        if (fields.size() > 1) gotAppIcon(fields[1]);
    } else if (word == CommandWords::kManagedProgramList) {
        if (fields.size() > 1) gotManagedProgramList(fields[1]);
    } else {
        return false;
    }
    return true;
}

void CorvaneProtocolHandler::gotAppList(std::string_view list) {
    // Captured by reference, the call fits in the function object's own room: no allocation.
    pf::RunLoop::performOnMainThreadAndWait([this, &list] { gotAppListMain(list); });
}

void CorvaneProtocolHandler::gotAppListMain(std::string_view list) {
    timeSampleStart_ = pf::Clock::now();
    // The record is the caller's: the entries view their texts in one copy they share.
    const ListRecord record(list);
    list = record.text();
    const std::size_t expected = InboundList::itemCount(list, kAppListBounds);
    std::vector<AppListEntry> entries;
    // One more: the dock appends an entry of its own without moving the list.
    entries.reserve(expected + 1);
    KeyIndex positions;
    positions.reset(expected + 1);
    InboundList::forEach(list, kAppListBounds, "Application", [&](InboundList::Fields sub) {
        if (sub.size() < kAppMinimumSubFields) return;
        const std::string_view key = sub[kAppKeyField];
        std::string_view displayName;
        if (osTypeID_ == kWindowsServer) {
            displayName = sub[kAppName];
        } else if (osTypeID_ == kMacServer) {
            displayName = PathText::deletingPathExtension(PathText::lastPathComponent(key));
        }
        AppListEntry::KnownTexts texts{};
        texts[AppListEntry::kAppKeyAt] = key;
        texts[AppListEntry::kNameAt] = sub[kAppName];
        texts[AppListEntry::kIsRunningAt] = sub[kAppIsRunning];
        texts[AppListEntry::kPIDAt] = sub.size() > kAppPID ? sub[kAppPID] : kNoPID;
        if (sub.size() > kAppVersion) texts[AppListEntry::kVersionAt] = sub[kAppVersion];
        if (sub.size() > kAppHasIcon) texts[AppListEntry::kHasIconAt] = sub[kAppHasIcon];
        if (osTypeID_ == kWindowsServer || osTypeID_ == kMacServer) texts[AppListEntry::kDisplayNameAt] = displayName;
        const auto [position, isNew] = positions.tryEmplace(key, entries.size());
        if (isNew) {
            entries.emplace_back(record, texts);
        } else {
            // Named again: the later item's texts replace the earlier's, key by key.
            entries[position].setTexts(texts);
        }
    });
    if (const auto dock = appLauncherDelegate()) dock->gotIndexedAppList(std::move(entries), std::move(positions));
}

void CorvaneProtocolHandler::gotAppWindowList(std::string_view list, int menuTypeID) {
    const auto dock = appLauncherDelegate();
    if (!dock) return;
    std::vector<AppWindowEntry> windows;
    for (const auto& sub : InboundList::read(list, kAppWindowListBounds, "Window")) {
        if (sub.size() < 2) continue;
        windows.push_back({std::string(sub[0]), std::string(sub[1])});
    }
    dock->showAppWindowListView(windows, menuTypeID);
}

void CorvaneProtocolHandler::gotAppIcon(std::string_view list) {
    std::weak_ptr<AppLauncherDelegate> dock = appLauncherDelegate_;
    if (dock.expired()) return;
    // The decode owns its copy of the list and the dock's weak reference, never the handler:
    // a late result finds a missing dock instead of a dead handler.
    const int largestSide = int(std::ceil(AppLauncherDelegate::kLargestIconPoints * pf::Screen::main().scale()));
    if (list.size() > kMaxIconDecodeBytes - iconDecodeBytes_->load()) {
        pf::logf(pf::LogLevel::Warning, "Application icons dropped: earlier icon records still wait for decoding");
        return;
    }
    auto held = std::make_shared<HeldIconBytes>(iconDecodeBytes_, list.size());
    std::weak_ptr<const int> link = linkToken_;
    iconDecodeExecutor_([list = std::string(list), dock = std::move(dock), link = std::move(link), largestSide,
                         held = std::move(held)] {
        // The dock was emptied for another link while the record waited: nothing to decode for.
        if (link.expired()) return held->release();
        auto icons = decodeIcons(list, largestSide);
        held->release();
        if (icons.empty()) return;
        pf::DispatchQueue::main()->async([icons = std::move(icons), dock, link] {
            // The dock was emptied for another link since the record came.
            if (link.expired()) return;
            for (const auto& icon : icons) {
                const auto receiver = dock.lock();
                if (!receiver) return;
                receiver->gotAppIcon(icon.image, icon.name, icon.key, icon.type);
            }
        });
    });
}

void CorvaneProtocolHandler::gotManagedProgramList(std::string_view list) {
    std::vector<pf::Dictionary> programs;
    for (const auto& sub : InboundList::read(list, kManagedProgramListBounds, "Managed program")) {
        if (sub.size() < 2) continue;
        programs.push_back({{kProgramName, std::string(sub[0])}, {kProgramDescription, std::string(sub[1])}});
    }
    if (const auto main = delegate()) main->gotManagedProgramList(programs);
}

void CorvaneProtocolHandler::setForegroundAppliction(const std::string& identifier, const std::string& pid) const {
    if (const auto dock = appLauncherDelegate()) dock->setForegroundAppliction(identifier, pid);
}

void CorvaneProtocolHandler::gotApplicationChangeForApp(const std::string& name) const {
    if (const auto main = delegate()) main->gotApplicationChangeForApp(name, getIconForAppWithName(name, kApplicationChangeIconSize));
}

pf::ImagePtr CorvaneProtocolHandler::getIconForAppWithName(const std::string& name, pf::Size size) const {
    const auto dock = appLauncherDelegate();
    return dock ? dock->getIconForAppWithName(name, size) : nullptr;
}

pf::ImagePtr CorvaneProtocolHandler::getIconForAppNamed(const std::string& name) const {
    const auto client = client_.lock();
    if (!client || !pf::FileUtil::isSafeFileName(name)) return nullptr;
    const auto bytes = client->getLocalfile(name + kIconFileSuffix, false);
    return bytes ? pf::Image::fromData(*bytes, 1.0, kMaxIconPixelSide) : nullptr;
}

} // namespace trevlin
