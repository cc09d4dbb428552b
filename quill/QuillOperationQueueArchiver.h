#pragma once
// Keeps the event service's pending events in a file so they survive a relaunch: each change
// hands a snapshot of the records, written in order on the serial "archiveQueue" and replacing
// the file atomically. The file is a property list of plain records (URL, body, time logged,
// attempts); loading drops records that are malformed, not https, too large or too old, and
// keeps at most kMaxRecords.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "quill/QuillURLRequestOperation.h"

namespace quill {

inline constexpr const char* kCollaborationOperationsFileName = "collaborationOperations.dat";

class QuillOperationQueueArchiver final {
public:
    static constexpr std::size_t kMaxRecords = 100;
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024;
    static constexpr std::size_t kMaxFileBytes = kMaxRecords * (kMaxBodyBytes + 4096);

    // Told on the archive queue after each write, with the records written.
    using DidArchive = std::function<void(const std::vector<QuillEventRecord>&)>;

    explicit QuillOperationQueueArchiver(std::string filePath, DidArchive didArchive = {});
    // Waits for the writes asked for.
    ~QuillOperationQueueArchiver();
    QuillOperationQueueArchiver(const QuillOperationQueueArchiver&) = delete;
    QuillOperationQueueArchiver& operator=(const QuillOperationQueueArchiver&) = delete;

    std::vector<QuillEventRecord> loadRecords() const;
    void archive(std::vector<QuillEventRecord> records);
    // Returns once every archive asked for so far is on disk.
    void flush();

    const std::string& filePath() const { return filePath_; }

private:
    const std::string filePath_;
    const DidArchive didArchive_;
    const std::shared_ptr<pf::DispatchQueue> queue_ = pf::DispatchQueue::create("archiveQueue");
};

}  // namespace quill
