#include "Classes/connection/codec/ReceivedFileDirectory.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

std::optional<std::uint64_t> statvfsFreeSpace(const std::string& path) {
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(facts.st_size);
}

} // namespace

ReceivedFileDirectory::ReceivedFileDirectory(std::string path, Policy policy)
    : path_(std::move(path)), policy_(std::move(policy)) {
    if (!policy_.freeSpace) policy_.freeSpace = statvfsFreeSpace;
}

std::optional<std::string> ReceivedFileDirectory::pathForFile(std::string_view name) const {
    if (!pf::FileUtil::isSafeFileName(name)) {
        pf::logf(pf::LogLevel::Warning, "Refused a file name that is not a single path component");
        return std::nullopt;
    }
    create();
    return path_ + "/" + std::string(name);
}

void ReceivedFileDirectory::create() const { pf::FileUtil::createDirectory(path_); }

void ReceivedFileDirectory::removeAll() {
    abandon();
    received_.clear();
    receivedBytes_ = 0;
    // Emptied rather than removed and made again: every start does this, and an empty
    // directory then costs the file system no change at all.
    struct stat facts {};
    if (::lstat(path_.c_str(), &facts) != 0) return;
    if (!S_ISDIR(facts.st_mode)) {
        pf::FileUtil::removeItem(path_);
        return;
    }
    for (const auto& name : pf::FileUtil::contentsOfDirectory(path_).value_or(std::vector<std::string>{}))
        pf::FileUtil::removeItem(path_ + "/" + name);
}

void ReceivedFileDirectory::clearEarlierRun() {
    held_.emplace(path_ + ".lock", pf::FileLock::Wait::No);
    if (!held_->locked() && held_->error().code() == EWOULDBLOCK) {
        pf::logf(pf::LogLevel::Warning, "Received files kept: another process receives into %s", path_.c_str());
        return;
    }
    removeAll();
}

ReceivedFileDirectory::Outcome ReceivedFileDirectory::begin(std::string_view name) {
    abandon();
    const auto path = pathForFile(name);
    if (!path) return Outcome::Refused;
    name_ = name;
    written_ = 0;
    const auto free = policy_.freeSpace(path_);
    if (!free || *free <= policy_.freeSpaceReserve) return refuse("the disk is full");
    pf::Error error;
    file_.emplace();
    if (!file_->open(*path, 0600, &error)) return refuse(error.localizedDescription().c_str());
    allowance_ = *free - policy_.freeSpaceReserve;
    return Outcome::Ok;
}

ReceivedFileDirectory::Outcome ReceivedFileDirectory::append(std::span<const std::uint8_t> bytes) {
    if (!file_) return Outcome::Refused;
    written_ += bytes.size();
    if (written_ > policy_.maxFileSize) {
        pf::logf(pf::LogLevel::Error, "Received file over %llu bytes; dropping it",
                 static_cast<unsigned long long>(policy_.maxFileSize));
        lose();
        return Outcome::TooLarge;
    }
    if (written_ > allowance_) return refuse("the disk is full");
    pf::Error error;
    if (!file_->append(bytes, &error)) return refuse(error.localizedDescription().c_str());
    return Outcome::Ok;
}

bool ReceivedFileDirectory::commit() {
    if (!file_) return false;
    pf::Error error;
    const bool stored = file_->commit(&error);
    if (!stored) {
        refuse(error.localizedDescription().c_str());
        return false;
    }
    file_.reset();
    forget(name_);
    received_.push_back({name_, written_});
    receivedBytes_ += written_;
    // The kept files are looked at only past a cap: a look per file would cost the main
    // thread the square of their number.
    if (receivedBytes_ > policy_.maxDirectoryBytes || received_.size() > policy_.maxDirectoryFiles) makeRoom();
    return true;
}

void ReceivedFileDirectory::abandon() { file_.reset(); }

ReceivedFileDirectory::Outcome ReceivedFileDirectory::refuse(const char* why) {
    pf::logf(pf::LogLevel::Warning, "Received file not stored: %s", why);
    lose();
    return Outcome::Refused;
}

// The records that follow a file name it: an older file of the name left in place would be
// shown as the one just sent (last track's artwork, an earlier slide).
void ReceivedFileDirectory::lose() {
    abandon();
    pf::FileUtil::removeItem(path_ + "/" + name_);
    forget(name_);
}

void ReceivedFileDirectory::forget(const std::string& name) {
    const auto it = std::find_if(received_.begin(), received_.end(), [&](const Received& r) { return r.name == name; });
    if (it == received_.end()) return;
    receivedBytes_ -= it->size;
    received_.erase(it);
}

// The files taken away since (moved, read and deleted) count for nothing; the newest file
// stays, so the handler finds what it was sent.
void ReceivedFileDirectory::makeRoom() {
    receivedBytes_ = 0;
    std::erase_if(received_, [&](Received& r) {
        const auto size = fileSize(path_ + "/" + r.name);
        if (!size) return true;
        r.size = *size;
        receivedBytes_ += r.size;
        return false;
    });
    while ((receivedBytes_ > policy_.maxDirectoryBytes || received_.size() > policy_.maxDirectoryFiles) &&
           received_.size() > 1) {
        pf::FileUtil::removeItem(path_ + "/" + received_.front().name);
        receivedBytes_ -= received_.front().size;
        received_.pop_front();
    }
}

} // namespace trevlin
