#pragma once
// Pasteboards: the general one (the system clipboard) and named ones that apps share.
//
// A pasteboard holds one item: a value per type (text under kTypeUTF8PlainText, image bytes
// under kTypePNG or kTypeJPEG, any bytes or property-list value under a type of the
// caller's). Every write replaces the whole item and raises the change count by one.
//
// Persistent pasteboards live in files under the home, Library/Pasteboards/<name>.plist
// (a name that is not a plain file name is written as '%' and its hex bytes): a binary
// property list {"changeCount": integer, "items": {type: value}}. They survive the
// process, every read sees what any process wrote last, and each write is one locked
// read-modify-write, so processes sharing the home never lose each other's updates. A file
// that is there but cannot be read now (no permission, no descriptor left) reads as empty and
// a write to it is dropped (logged): its count would start again, going back for other readers.
// The general pasteboard is always persistent; named ones are persistent once
// setPersistent(true) was called on them in any process, else they live in this process
// only. The home is looked up on every class call, so a process that switches homes
// (tests) gets that home's pasteboards. All calls are thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace pf {

class Pasteboard final {
    struct Key {};

public:
    static constexpr const char* kGeneralName = "general";
    static constexpr const char* kTypeUTF8PlainText = "public.utf8-plain-text";
    static constexpr const char* kTypePNG = "public.png";
    static constexpr const char* kTypeJPEG = "public.jpeg";

    static std::shared_ptr<Pasteboard> generalPasteboard();
    // The pasteboard of that name: an existing one, a new empty one when `create` is set,
    // else nothing.
    static std::shared_ptr<Pasteboard> pasteboardWithName(const std::string& name, bool create);
    // pasteboardWithName(name, false) for each name, answered from one listing of the folder:
    // a caller probing many names pays one read of the directory, not a lookup per name
    // (unless the folder cannot be listed at the moment: then each name is looked up).
    static std::vector<std::shared_ptr<Pasteboard>> existingPasteboardsWithNames(const std::vector<std::string>& names);
    // Forgets the pasteboard and deletes its file; objects still held read it as empty.
    static void removePasteboardWithName(const std::string& name);

    Pasteboard(Key, std::string name, std::string path, bool persistent);
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    const std::string& name() const { return name_; }
    bool isPersistent() const;
    // Turning it on stores this process's contents, over what another process may have stored
    // under the name, with a count beyond that one's. Turning it off deletes the file and keeps
    // the contents in this process. A file that cannot be read now is kept either way, and the
    // pasteboard stays as it was.
    void setPersistent(bool persistent);
    std::int64_t changeCount() const;

    std::optional<std::string> string() const;
    void setString(const std::string& text);
    // The bytes of the PNG or, failing that, the JPEG representation.
    std::optional<Data> imageData() const;
    void setImageData(const Data& bytes, const std::string& type = kTypePNG);
    std::optional<Data> dataForPasteboardType(const std::string& type) const;
    void setData(const Data& bytes, const std::string& type);
    // Nil when the item has no such type. A nil `value` empties the pasteboard.
    Value valueForPasteboardType(const std::string& type) const;
    void setValue(const Value& value, const std::string& type);
    std::vector<std::string> pasteboardTypes() const;

private:
    struct Contents {
        std::int64_t changeCount = 0;
        Dictionary items;
    };

    Contents read() const;  // with mutex_ held
    void replaceItem(Dictionary items);
    // Nothing, with the reason in `unreadable`, when the file is there but cannot be read
    // now; a missing or damaged one reads as empty.
    std::optional<Contents> load(Error& unreadable) const;
    void store(const Contents& contents) const;
    std::string folder() const;
    std::string lockPath() const;

    const std::string name_;
    const std::string path_;
    mutable std::mutex mutex_;
    bool persistent_;
    Contents memory_;  // the contents while not persistent
};

} // namespace pf
