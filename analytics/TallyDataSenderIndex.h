#pragma once
// The upload path's persistent index of stored report blocks: per data key, the blocks in
// the order stored (oldest first), each named by an identifier that is also its file's name
// in the kit directory; and whether any upload was ever answered. Kept in
// "TallySenderIndex.info" as an archive. Each index is used on one session queue; the writes
// of all of them are serialized.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Value.h"

namespace tally {

struct TallyDataSenderBlockInfo {
    std::string identifier;
    std::uint32_t dataSize = 0;
    pf::Date creationDate;

    std::string path() const;
    // The stored bytes, or nothing when the file cannot be read now. Nothing too, with
    // `lost` set, when it can never be sent as stored: gone, another kind of file, or not
    // the size written.
    std::optional<pf::Data> data(bool* lost = nullptr) const;
    bool deletePersistentData() const;
    // Writes the bytes under a new identifier; nothing when the write fails.
    static std::optional<TallyDataSenderBlockInfo> initWithData(const pf::Data& data);
};

class TallyDataSenderIndex final {
public:
    static constexpr const char* kFileName = "TallySenderIndex.info";
    static constexpr std::size_t kMaxBlocks = 50;

    // The stored index, or a new empty one when the file is absent or damaged. One whose
    // file could not be read is empty until a later read succeeds: meanwhile it sets up
    // nothing, stores no block and never writes over the file.
    static TallyDataSenderIndex instantiatedIndex();
    // The stored index for an upload path, which then alone writes it. One claimed before it
    // (the sender of a session shut down, answers to its uploads still coming) goes on in
    // memory only: it writes no index, tidies and caps nothing, and of the blocks deletes only
    // those it removes by name.
    static TallyDataSenderIndex claimedIndex();
    // True once a later claim has taken the file over.
    bool superseded() const;
    // Runs `write` unless a later claim has taken the files over (false then); no claim is made
    // while it runs, so no write of the claim's holder lands before it.
    bool unlessSuperseded(const std::function<void()>& write) const;

    // Deletes the blocks of every other key, any block file no entry names, and what block
    // and index writes cut short by the process's end left. Only where no such write can run.
    void setupForCurrentDataKey(const std::string& dataKey);
    // False, with the block's file deleted, when the index could not be read or written: a
    // block the stored index does not name is removed as an orphan at the next start.
    bool addBlockInfo(const TallyDataSenderBlockInfo& info, const std::string& dataKey);
    // Deletes the block's file and entry; false when no block has the identifier.
    bool removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey);
    std::vector<TallyDataSenderBlockInfo> notSentBlocksForDataKey(const std::string& dataKey) const;
    // Keeps the newest kMaxBlocks of the key; true when it removed any.
    bool discardOutdatedBlocksForDataKey(const std::string& dataKey);
    bool saveState() const;

    // Also true once an earlier claim's upload was answered after this one took over.
    bool sentReportSuccessfully() const;
    void setSentReportSuccessfully();

private:
    // Reads the file into the index; false, with the index unread, when it could not be read.
    bool load();
    // True once the stored index is known: read, absent or damaged.
    bool loadIfUnread() { return !unread_ || load(); }
    void deleteOrphanedBlockFiles() const;

    bool supersededLocked() const;
    bool answeredLocked() const;
    bool writeLocked() const;
    bool discardOutdatedLocked(const std::string& dataKey);
    // The claim this index was read for; 0 for one that claims nothing.
    std::uint64_t claim_ = 0;
    bool unread_ = false;
    bool sentReportSuccessfully_ = false;
    std::map<std::string, std::vector<TallyDataSenderBlockInfo>> indexMap_;
};

} // namespace tally
