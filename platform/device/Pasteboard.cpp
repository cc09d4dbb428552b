/*
 * Keeps one item and a change count per pasteboard name, in memory or in a property-list file.
 * Getters lock mutex_ and go through read(), which picks the object's own copy or the file;
 * setters end in replaceItem(), which loads, changes and stores the contents as one step. The
 * registry maps a file path to its object, so callers in this process share one object per name
 * until it is removed. mutex_ is taken before the file lock, and the registry's mutex is never
 * held together with a pasteboard's.
 */
#include "platform/device/Pasteboard.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>

#include "platform/storage/Directories.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"

namespace pf {

namespace {

constexpr const char* kChangeCountKey = "changeCount";
constexpr const char* kItemsKey = "items";
// Far above any picture the desktop's clipboard can send; a file beyond it is not one of ours.
constexpr std::size_t kMaxFileSize = std::size_t{128} << 20;

// Another app's file may hold any count: one at the top of the range stays there.
std::int64_t countAfter(std::int64_t count) {
    // Signed overflow is undefined, so the limit is tested before adding: 41 gives 42, the largest
    // value comes back unchanged.
    return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

std::string directory() { return Directories::libraryDirectory() + "/Pasteboards"; }

// A name other apps choose must not pick the path: plain names are kept, others hex-encoded.
std::string fileNameFor(const std::string& name) {
    // A slash is not in the list, so a name cannot lead out of the folder. An empty name and one
    // with a leading dot are encoded too.
    const bool plain = !name.empty() && name.front() != '.' &&
                       name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                           std::string::npos;
    if (plain) return name + ".plist";
    static constexpr char kHex[] = "0123456789abcdef";
    // '%' is not a plain character, so an encoded name never equals a kept one. "a/b" becomes
    // "%612f62.plist" and the empty name "%.plist".
    std::string encoded = "%";
    // The byte must be unsigned: a negative char would index before kHex. For '/' (0x2f) the two
    // lookups give '2' and 'f'.
    for (const unsigned char c : name) {
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
    }
    return encoded + ".plist";
}

// Pasteboards this process has handed out, per home directory.
struct Registry {
    // Held from the lookup to the insertion, so two threads asking for one name get the same
    // object. Two objects would each have contents of their own while not persistent.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Pasteboard>> byPath;

    static Registry& shared() {
        static Registry registry;
        return registry;
    }
};

} // namespace

// Public so that make_shared can call it; Key is private to the class, which keeps creation to the
// functions that register the object.
Pasteboard::Pasteboard(Key, std::string name, std::string path, bool persistent)
    : name_(std::move(name)), path_(std::move(path)), persistent_(persistent) {}

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() {
    auto board = pasteboardWithName(kGeneralName, true);
    // Runs after the registry's mutex is released. It returns at once when the pasteboard is
    // already persistent; when the file could not be read before, this call tries again.
    board->setPersistent(true);
    return board;
}

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithName(const std::string& name, bool create) {
    const std::string path = directory() + "/" + fileNameFor(name);
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    // A registered pasteboard is returned even without `create` and without a look at the disk,
    // since one that is not persistent has no file to find.
    if (auto it = registry.byPath.find(path); it != registry.byPath.end()) return it->second;
    const bool onDisk = FileUtil::fileExists(path);
    if (!onDisk && !create) return nullptr;
    auto board = std::make_shared<Pasteboard>(Key{}, name, path, onDisk);
    registry.byPath.emplace(path, board);
    return board;
}

std::vector<std::shared_ptr<Pasteboard>> Pasteboard::existingPasteboardsWithNames(const std::vector<std::string>& names) {
    const std::string folder = directory();
    Error listError;
    const auto listing = FileUtil::contentsOfDirectory(folder, FileUtil::Hidden::Include, &listError);
    // A folder that is there but cannot be listed now still holds its pasteboards: each name
    // is then looked for on its own, as pasteboardWithName does.
    const bool listed = listing || listError.code() == ENOENT;
    // The binary search below needs these names in std::string order and relies on
    // contentsOfDirectory for it. A missing folder gives an empty list.
    const std::vector<std::string> entries = listing.value_or(std::vector<std::string>{});
    Registry& registry = Registry::shared();
    // Taken after the folder is listed, so that read holds up no other lookup. A pasteboard
    // registered in this process meanwhile is still found, because the registry is asked first.
    std::lock_guard lock(registry.mutex);
    std::vector<std::shared_ptr<Pasteboard>> boards;
    boards.reserve(names.size());
    for (const auto& name : names) {
        const std::string file = fileNameFor(name);
        const std::string path = folder + "/" + file;
        if (auto it = registry.byPath.find(path); it != registry.byPath.end()) {
            boards.push_back(it->second);
        } else if (listed ? std::binary_search(entries.begin(), entries.end(), file) : FileUtil::fileExists(path)) {
            // Registered at once, so a name that occurs twice in `names` gets the same object both
            // times.
            boards.push_back(registry.byPath.emplace(path, std::make_shared<Pasteboard>(Key{}, name, path, true))
                                 .first->second);
        } else {
            // The null keeps the places: result i answers names[i].
            boards.push_back(nullptr);
        }
    }
    return boards;
}

void Pasteboard::removePasteboardWithName(const std::string& name) {
    const std::string path = directory() + "/" + fileNameFor(name);
    std::shared_ptr<Pasteboard> board;
    {
        Registry& registry = Registry::shared();
        std::lock_guard lock(registry.mutex);
        if (auto it = registry.byPath.find(path); it != registry.byPath.end()) {
            // Moved out so that the registry's mutex is free before the pasteboard's is taken.
            // That one may be held during file work, which would otherwise block lookups of other
            // names.
            board = std::move(it->second);
            registry.byPath.erase(it);
        }
    }
    if (board) {
        std::lock_guard lock(board->mutex_);
        // Empties one that is not persistent. A persistent one reads as empty once its file is
        // gone, because load() takes a missing file for count 0 and no items.
        board->memory_ = {};
    }
    Error error;
    if (FileUtil::fileExists(path) && !FileUtil::removeItem(path, &error)) {
        logf(LogLevel::Warning, "Pasteboard: %s", error.localizedDescription().c_str());
    }
}

// path_ was fixed when the object was made and has a slash before the file name, so rfind finds
// one. An object held across a change of home stays with its old folder.
std::string Pasteboard::folder() const { return path_.substr(0, path_.rfind('/')); }

// One lock serves all pasteboards of the folder. Names from fileNameFor() end in ".plist", so none
// can collide with it.
std::string Pasteboard::lockPath() const { return folder() + "/.lock"; }

// Takes no lock itself: its callers hold mutex_ and the file lock.
std::optional<Pasteboard::Contents> Pasteboard::load(Error& unreadable) const {
    Contents contents;
    Error error;
    if (!FileUtil::fileExists(path_)) return contents;
    // Never a FIFO's writer waited for, nor a huge file read whole: either reads as empty,
    // and the next write replaces it.
    const auto bytes = FileUtil::readRegularFile(path_, kMaxFileSize, &error);
    if (!bytes && !FileUtil::isAbsentOrNeverAFile(error)) {
        // No descriptor left, no permission, EIO: the file may well read next time.
        unreadable = error;
        return std::nullopt;
    }
    const auto plist = bytes ? Plist::propertyListWithData(*bytes, nullptr, &error) : std::nullopt;
    if (!plist || !plist->asDictionary()) {
        logf(LogLevel::Warning, "Pasteboard: %s unreadable, read as empty: %s", path_.c_str(),
             plist ? "not a dictionary" : error.localizedDescription().c_str());
        return contents;
    }
    contents.changeCount = (*plist)[kChangeCountKey].integerValue();
    // Items of another kind are left out, but the count read above is kept, so the next write
    // still goes on from it.
    if (const Dictionary* items = (*plist)[kItemsKey].asDictionary()) contents.items = *items;
    return contents;
}

void Pasteboard::store(const Contents& contents) const {
    Error error;
    const Value plist(Dictionary{{kChangeCountKey, Value(static_cast<long long>(contents.changeCount))},
                                 {kItemsKey, Value(contents.items)}});
    // Encoded and measured before the disk is touched, so contents that cannot be saved leave the
    // previous file as it was.
    auto bytes = Plist::dataWithPropertyList(plist, Plist::Format::Binary, &error);
    if (bytes && bytes->size() > kMaxFileSize) {
        error = FileUtil::posixError(EFBIG, "write", path_);  // it could never be read back
        bytes.reset();
    }
    if (!bytes || !FileUtil::createDirectory(folder(), 0700, &error) ||
        !FileUtil::writeAtomically(path_, *bytes, 0600, &error)) {
        logf(LogLevel::Warning, "Pasteboard: %s not saved: %s", name_.c_str(), error.localizedDescription().c_str());
    }
}

Pasteboard::Contents Pasteboard::read() const {
    if (!persistent_) return memory_;
    const FileLock lock(lockPath());
    Error error;
    if (auto contents = load(error)) return *contents;
    logf(LogLevel::Warning, "Pasteboard: read as empty: %s", error.localizedDescription().c_str());
    return {};
}

void Pasteboard::replaceItem(Dictionary items) {
    std::lock_guard guard(mutex_);
    if (!persistent_) {
        memory_.items = std::move(items);
        memory_.changeCount = countAfter(memory_.changeCount);
        return;
    }
    // The lock file lies in this folder, so the folder has to exist before the lock is taken.
    FileUtil::createDirectory(folder());
    const FileLock lock(lockPath());
    Error error;
    // Loaded afresh under the lock, so the count follows the last writer in any process: with 7 in
    // the file this write stores 8, even if this process last saw 5.
    auto contents = load(error);
    if (!contents) {
        // Written now it would start the count again, and readers elsewhere, who still read
        // the file, would see it go back.
        logf(LogLevel::Warning, "Pasteboard: %s not saved: %s", name_.c_str(), error.localizedDescription().c_str());
        return;
    }
    contents->items = std::move(items);
    contents->changeCount = countAfter(contents->changeCount);
    store(*contents);
}

bool Pasteboard::isPersistent() const {
    std::lock_guard guard(mutex_);
    return persistent_;
}

void Pasteboard::setPersistent(bool persistent) {
    std::lock_guard guard(mutex_);
    if (persistent == persistent_) return;
    FileUtil::createDirectory(folder());
    const FileLock lock(lockPath());
    if (persistent) {
        // Another process may have stored one of this name since: what it counted goes on.
        Error error;
        const auto onDisk = load(error);
        if (!onDisk) {
            logf(LogLevel::Warning, "Pasteboard: %s stays in this process: %s", name_.c_str(),
                 error.localizedDescription().c_str());
            return;
        }
        Contents contents = memory_;
        // Readers of either side must see the count rise: 3 here and 7 in the file give 8, while 9
        // here and 7 there stay 9. With no file, this process's count is kept.
        if (onDisk->changeCount > 0) contents.changeCount = std::max(contents.changeCount, countAfter(onDisk->changeCount));
        store(contents);
        memory_ = {};
    } else {
        Error error;
        auto contents = load(error);
        if (!contents) {
            // Its contents would be lost with it: it stays, and so does the pasteboard's persistence.
            logf(LogLevel::Warning, "Pasteboard: %s kept: %s", name_.c_str(), error.localizedDescription().c_str());
            return;
        }
        memory_ = std::move(*contents);
        FileUtil::removeItem(path_);
    }
    persistent_ = persistent;
}

// Each getter reads a persistent file anew, so two calls in a row may fall on either side of
// another process's write.
std::int64_t Pasteboard::changeCount() const {
    std::lock_guard guard(mutex_);
    return read().changeCount;
}

Value Pasteboard::valueForPasteboardType(const std::string& type) const {
    std::lock_guard guard(mutex_);
    const Contents contents = read();
    const auto it = contents.items.find(type);
    return it == contents.items.end() ? Value() : it->second;
}

void Pasteboard::setValue(const Value& value, const std::string& type) {
    // A nil value still goes through replaceItem(), so emptying raises the count as well.
    replaceItem(value.isNil() ? Dictionary{} : Dictionary{{type, value}});
}

std::vector<std::string> Pasteboard::pasteboardTypes() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> types;
    // The loop's reference to a member keeps the whole temporary from read() alive until the loop
    // ends.
    for (const auto& [type, value] : read().items) types.push_back(type);
    return types;
}

std::optional<std::string> Pasteboard::string() const {
    // Locks mutex_ inside, so this method must not hold it: std::mutex is not recursive. A value
    // that is not a string gives nothing.
    const Value value = valueForPasteboardType(kTypeUTF8PlainText);
    if (const std::string* text = value.asString()) return *text;
    return std::nullopt;
}

void Pasteboard::setString(const std::string& text) { setValue(Value(text), kTypeUTF8PlainText); }

std::optional<Data> Pasteboard::dataForPasteboardType(const std::string& type) const {
    const Value value = valueForPasteboardType(type);
    if (const Data* bytes = value.asData()) return *bytes;
    return std::nullopt;
}

void Pasteboard::setData(const Data& bytes, const std::string& type) { setValue(Value(bytes), type); }

std::optional<Data> Pasteboard::imageData() const {
    std::lock_guard guard(mutex_);
    // One read serves both types, so PNG and JPEG are looked for in the same item. A PNG entry
    // that does not hold bytes falls through to JPEG.
    const Contents contents = read();
    for (const char* type : {kTypePNG, kTypeJPEG}) {
        const auto it = contents.items.find(type);
        if (it != contents.items.end() && it->second.asData()) return *it->second.asData();
    }
    return std::nullopt;
}

void Pasteboard::setImageData(const Data& bytes, const std::string& type) { setData(bytes, type); }

} // namespace pf
