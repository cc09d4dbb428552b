#pragma once
// Sends the SDK's diagnostic events (app opened and closed, pen connected and disconnected) to
// the event service, one POST each, one at a time on the service's operation queue, retried as
// QuillURLRequestOperation says. Pending events live in the documents directory's
// "collaborationOperations.dat" and are sent again by the next service made after a relaunch;
// at most QuillOperationQueueArchiver::kMaxRecords wait at a time, later ones are dropped.
// Call from the main thread. Dropping the service cancels what is still pending; the file
// keeps it for the next one.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/http/HttpClient.h"
#include "quill/CollaborationAppEvent.h"
#include "quill/QuillOperationQueueArchiver.h"

namespace quill {

class CollaborationEventServiceDataSource {
public:
    virtual ~CollaborationEventServiceDataSource() = default;
    virtual std::int64_t userWritingPosition() = 0;
    virtual std::optional<std::string> userShortcutOne() = 0;
    virtual std::optional<std::string> userShortcutTwo() = 0;
};

class CollaborationEventService final : public std::enable_shared_from_this<CollaborationEventService> {
    struct Key {};

public:
    static std::string pendingEventsPath();

    // Loads and queues the pending events of an earlier service.
    static std::shared_ptr<CollaborationEventService> create(std::string url, std::string deviceModel,
                                                             std::string devicePlatform, std::string touchSdkVersion,
                                                             pf::HttpClient& http = pf::HttpClient::shared());
    CollaborationEventService(Key, std::string url, std::string deviceModel, std::string devicePlatform,
                              std::string touchSdkVersion, pf::HttpClient& http);
    ~CollaborationEventService();
    CollaborationEventService(const CollaborationEventService&) = delete;
    CollaborationEventService& operator=(const CollaborationEventService&) = delete;

    void setDataSource(std::weak_ptr<CollaborationEventServiceDataSource> dataSource) {
        dataSource_ = std::move(dataSource);
    }
    // `pen` is nothing when no pen is connected.
    void logEventNamed(const std::string& name, const std::optional<CollaborationEventPen>& pen);

    // Every event sent or given up; for tests and the facade's tear-down.
    std::size_t pendingCount() const;
    QuillOperationQueueArchiver& archiver() { return archiver_; }

private:
    void enqueue(QuillEventRecord record);
    void operationEnded(const QuillURLRequestOperation* operation);
    void archivePending();

    const std::string url_;
    const std::string deviceModel_;
    const std::string devicePlatform_;
    const std::string sdkVersion_;
    pf::HttpClient& http_;
    std::weak_ptr<CollaborationEventServiceDataSource> dataSource_;
    QuillOperationQueueArchiver archiver_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<QuillURLRequestOperation>> pending_;
    pf::OperationQueue queue_{"net.pellmark.collaboration-events"};
};

}  // namespace quill
