#include "analytics/TallyDataSenderIndex.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "analytics/TallyArchive.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Uuid.h"

namespace tally {

namespace {
constexpr const char* kIndexKey = "index";
constexpr const char* kSentKey = "TallySentReportSuccessfulKey";

// Serializes the index writes of every sender in the process, and tells each whether a later
// one has claimed the file since it read it.
struct Claims {
    std::mutex mutex;
    std::uint64_t latest = 0;
    // The claim that took over an answer an earlier one had: it writes that fact as its own.
    std::uint64_t answeredFor = 0;
};
Claims& claims() {
    static auto& shared = *new Claims;
    return shared;
}

std::string indexPath() { return TallyUtil::filePathDirectory() + "/" + TallyDataSenderIndex::kFileName; }

// ".<identifier>.XXXXXX": what a block write cut short by the process's end leaves behind.
bool isBlockTemporaryFile(const std::string& name) {
    constexpr std::size_t kUuidLength = 36, kSuffixLength = 6;
    if (name.size() != kUuidLength + kSuffixLength + 2 || name[0] != '.' || name[kUuidLength + 1] != '.') return false;
    return pf::Uuid::parse(std::string_view(name).substr(1, kUuidLength)) &&
           std::all_of(name.end() - kSuffixLength, name.end(), [](unsigned char c) { return std::isalnum(c); });
}
} // namespace

std::string TallyDataSenderBlockInfo::path() const { return TallyUtil::filePathDirectory() + "/" + identifier; }

std::optional<pf::Data> TallyDataSenderBlockInfo::data(bool* lost) const {
    if (lost) *lost = false;
    // A FIFO in the file's place would hold the queue until a writer came, and a file grown
    // past its size would be read whole into memory.
    pf::Error error;
    auto bytes = pf::FileUtil::readRegularFile(path(), dataSize, &error);
    if (!bytes) {
        // The file is written whole before its entry: gone, it never comes back.
        if (lost) *lost = pf::FileUtil::isAbsentOrNeverAFile(error);
        return std::nullopt;
    }
    if (bytes->size() != dataSize) {
        if (lost) *lost = true;
        return std::nullopt;
    }
    return bytes;
}

bool TallyDataSenderBlockInfo::deletePersistentData() const { return pf::FileUtil::removeItem(path()); }

std::optional<TallyDataSenderBlockInfo> TallyDataSenderBlockInfo::initWithData(const pf::Data& data) {
    TallyDataSenderBlockInfo info;
    info.identifier = TallyUtil::generateCFUUID();
    if (info.identifier.empty() || !pf::FileUtil::writeAtomically(info.path(), data)) return std::nullopt;
    info.dataSize = static_cast<std::uint32_t>(data.size());
    info.creationDate = pf::Clock::now();
    return info;
}

TallyDataSenderIndex TallyDataSenderIndex::instantiatedIndex() {
    TallyDataSenderIndex index;
    index.load();
    return index;
}

TallyDataSenderIndex TallyDataSenderIndex::claimedIndex() {
    TallyDataSenderIndex index;
    {
        // A write of the former claim either ends before this or finds itself superseded:
        // none lands after the read below.
        std::lock_guard lock(claims().mutex);
        index.claim_ = ++claims().latest;
    }
    index.load();
    return index;
}

bool TallyDataSenderIndex::superseded() const {
    std::lock_guard lock(claims().mutex);
    return supersededLocked();
}

bool TallyDataSenderIndex::unlessSuperseded(const std::function<void()>& write) const {
    std::lock_guard lock(claims().mutex);
    if (supersededLocked()) return false;
    write();
    return true;
}

bool TallyDataSenderIndex::supersededLocked() const { return claim_ != 0 && claim_ != claims().latest; }

bool TallyDataSenderIndex::sentReportSuccessfully() const {
    std::lock_guard lock(claims().mutex);
    return answeredLocked();
}

bool TallyDataSenderIndex::answeredLocked() const {
    return sentReportSuccessfully_ || (claim_ != 0 && claims().answeredFor == claim_);
}

void TallyDataSenderIndex::setSentReportSuccessfully() {
    std::lock_guard lock(claims().mutex);
    sentReportSuccessfully_ = true;
    if (!supersededLocked()) return;
    // An answer is never taken back, and the next launch reports whether one ever came: the
    // index that took over keeps it, and the file has it now, should that one never write.
    claims().answeredFor = claims().latest;
    bool unread = false;
    const auto root = TallyArchive::safeUnarchiveObjectWithFile(indexPath(), &unread);
    if (unread || (root && (*root)[kSentKey].boolValue())) return;
    pf::Dictionary stored;
    if (root && root->asDictionary()) stored = *root->asDictionary();
    stored[kSentKey] = true;
    TallyArchive::archiveToFile(stored, indexPath());
}

bool TallyDataSenderIndex::load() {
    const auto root = TallyArchive::safeUnarchiveObjectWithFile(indexPath(), &unread_);
    if (unread_) {
        TallyUtil::logf(1, "Tally: the stored reports' index could not be read, tried again later");
        return false;
    }
    if (!root) return true;
    sentReportSuccessfully_ = sentReportSuccessfully_ || (*root)[kSentKey].boolValue();
    if (const auto* map = (*root)[kIndexKey].asDictionary()) {
        std::set<std::string> named;
        for (const auto& [key, blocks] : *map) {
            auto& list = indexMap_[key];
            const auto* array = blocks.asArray();
            for (const auto& block : array ? *array : pf::Array{}) {
                const auto* identifier = block["identifier"].asString();
                const auto created = TallyArchive::dateIn(block["creationDate"]);
                // Only an identifier that could be our own names a file of ours, and one
                // entry of a damaged index naming it again would send its report twice.
                if (!identifier || !created || !pf::Uuid::parse(*identifier) || !named.insert(*identifier).second) continue;
                list.push_back({*identifier, static_cast<std::uint32_t>(block["dataSize"].integerValue()), *created});
            }
        }
    }
    return true;
}

void TallyDataSenderIndex::setupForCurrentDataKey(const std::string& dataKey) {
    // Unread, the index names none of the stored blocks: every one would pass for an orphan.
    if (!loadIfUnread()) return;
    std::lock_guard lock(claims().mutex);
    // The blocks a later claim stored are orphans to this one.
    if (supersededLocked()) return;
    bool removed = false;
    for (auto it = indexMap_.begin(); it != indexMap_.end();) {
        if (it->first == dataKey) {
            ++it;
            continue;
        }
        for (const auto& block : it->second) block.deletePersistentData();
        it = indexMap_.erase(it);
        removed = true;
    }
    if (removed && !discardOutdatedLocked(dataKey)) writeLocked();
    deleteOrphanedBlockFiles();
}

void TallyDataSenderIndex::deleteOrphanedBlockFiles() const {
    std::set<std::string> named;
    for (const auto& [key, blocks] : indexMap_) {
        for (const auto& block : blocks) named.insert(block.identifier);
    }
    const std::string directory = TallyUtil::filePathDirectory();
    const auto names = pf::FileUtil::contentsOfDirectory(directory);
    for (const auto& name : names ? *names : std::vector<std::string>{}) {
        if ((pf::Uuid::parse(name) && !named.count(name)) || isBlockTemporaryFile(name)) {
            pf::FileUtil::removeItem(directory + "/" + name);
        }
    }
    for (const auto& path : pf::AtomicFileWriter::temporaryFilesOf(indexPath())) pf::FileUtil::removeItem(path);
}

bool TallyDataSenderIndex::addBlockInfo(const TallyDataSenderBlockInfo& info, const std::string& dataKey) {
    if (!loadIfUnread()) {
        info.deletePersistentData();
        return false;
    }
    auto& blocks = indexMap_[dataKey];
    blocks.push_back(info);
    if (saveState()) return true;
    blocks.pop_back();
    info.deletePersistentData();
    return false;
}

bool TallyDataSenderIndex::removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey) {
    auto& blocks = indexMap_[dataKey];
    const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.identifier == identifier; });
    if (found == blocks.end()) return false;
    found->deletePersistentData();
    blocks.erase(found);
    saveState();
    return true;
}

std::vector<TallyDataSenderBlockInfo> TallyDataSenderIndex::notSentBlocksForDataKey(const std::string& dataKey) const {
    const auto found = indexMap_.find(dataKey);
    return found == indexMap_.end() ? std::vector<TallyDataSenderBlockInfo>{} : found->second;
}

bool TallyDataSenderIndex::discardOutdatedBlocksForDataKey(const std::string& dataKey) {
    std::lock_guard lock(claims().mutex);
    // The oldest this one names may be among those a later claim still sends.
    return !supersededLocked() && discardOutdatedLocked(dataKey);
}

bool TallyDataSenderIndex::discardOutdatedLocked(const std::string& dataKey) {
    const auto found = indexMap_.find(dataKey);
    if (found == indexMap_.end() || found->second.size() <= kMaxBlocks) return false;
    auto& blocks = found->second;
    const auto excess = static_cast<std::ptrdiff_t>(blocks.size() - kMaxBlocks);
    for (auto it = blocks.begin(); it != blocks.begin() + excess; ++it) it->deletePersistentData();
    blocks.erase(blocks.begin(), blocks.begin() + excess);
    writeLocked();
    return true;
}

bool TallyDataSenderIndex::saveState() const {
    std::lock_guard lock(claims().mutex);
    // Written now, it would drop what a later claim stored and bring back what it sent.
    return !supersededLocked() && writeLocked();
}

bool TallyDataSenderIndex::writeLocked() const {
    if (unread_) return false;
    pf::Dictionary map;
    for (const auto& [key, blocks] : indexMap_) {
        pf::Array array;
        for (const auto& block : blocks) {
            array.push_back(pf::Dictionary{{"identifier", block.identifier},
                                           {"dataSize", static_cast<long long>(block.dataSize)},
                                           {"creationDate", TallyArchive::dateValue(block.creationDate)}});
        }
        map[key] = std::move(array);
    }
    return TallyArchive::archiveToFile(pf::Dictionary{{kIndexKey, map}, {kSentKey, answeredLocked()}}, indexPath());
}

} // namespace tally
