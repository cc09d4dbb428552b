/*
 * Builds each logged event as JSON, sends it as one queued POST operation and mirrors the
 * unfinished operations to disk. enqueue gives each operation two callbacks: one rewrites the file
 * on an attempt, the other takes the operation out of pending_ and rewrites the file. pending_ is
 * shared between the caller and these callbacks, so it is read and changed only under mutex_. The
 * file gets a whole snapshot of pending_ each time, not single additions or removals.
 */
#include "quill/CollaborationEventService.h"

#include <algorithm>

#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "platform/values/Log.h"
#include "quill/QuillRFC3339DateFormatter.h"

namespace quill {

std::string CollaborationEventService::pendingEventsPath() {
    return pf::Directories::documentsDirectory() + "/" + kCollaborationOperationsFileName;
}

std::shared_ptr<CollaborationEventService> CollaborationEventService::create(std::string url, std::string deviceModel,
                                                                             std::string devicePlatform,
                                                                             std::string touchSdkVersion,
                                                                             pf::HttpClient& http) {
    auto service = std::make_shared<CollaborationEventService>(Key{}, std::move(url), std::move(deviceModel),
                                                               std::move(devicePlatform), std::move(touchSdkVersion), http);
    // Done here and not in the constructor: enqueue calls weak_from_this(), which gives an empty
    // pointer until make_shared has returned, and the callbacks would then do nothing.
    for (auto& record : service->archiver_.loadRecords()) service->enqueue(std::move(record));
    return service;
}

CollaborationEventService::CollaborationEventService(Key, std::string url, std::string deviceModel,
                                                     std::string devicePlatform, std::string touchSdkVersion,
                                                     pf::HttpClient& http)
    : url_(std::move(url)),
      deviceModel_(std::move(deviceModel)),
      devicePlatform_(std::move(devicePlatform)),
      sdkVersion_(std::move(touchSdkVersion)),
      http_(http),
      archiver_([] {
          // The directory is made before the archiver gets its path inside it.
          pf::FileUtil::createDirectory(pf::Directories::documentsDirectory());
          return pendingEventsPath();
      }()) {}

CollaborationEventService::~CollaborationEventService() {
    std::vector<std::shared_ptr<QuillURLRequestOperation>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);  // the file keeps them for the next service
    }
    // While the destructor runs, weak pointers to the service no longer lock. A callback set off
    // by this cancelling therefore returns early, and the file is not rewritten without these
    // events.
    for (const auto& operation : pending) operation->cancel();
    // Operations use http_ and the queue, so none may still be running when the members go.
    queue_.waitUntilAllOperationsAreFinished();
}

void CollaborationEventService::logEventNamed(const std::string& name, const std::optional<CollaborationEventPen>& pen) {
    CollaborationAppEvent event;
    event.name = name;
    event.occurredAt = rfc3339StringFromTime(pf::Clock::timeIntervalSince1970());
    if (pen) event.pen = *pen;
    event.deviceModel = deviceModel_;
    event.devicePlatform = devicePlatform_;
    event.osVersion = pf::Device::current().systemVersion();
    event.bundleId = pf::Bundle::mainBundle()->bundleIdentifier();
    event.sdkVersion = sdkVersion_;
    // Without a live data source the writing style stays 0 and both shortcuts stay unset; the
    // event is sent all the same.
    if (auto source = dataSource_.lock()) {
        event.writingStyle = source->userWritingPosition();
        event.shortcutOne = source->userShortcutOne();
        event.shortcutTwo = source->userShortcutTwo();
    }
    pf::Error error;
    const auto text = pf::Json::serialize(event.dictionary(), &error);
    if (!text) {
        pf::Log::write(pf::LogLevel::Info, "Could not create valid JSON for Collaboration Event: " +
                                               error.localizedDescription());
        return;
    }
    // Checked before queueing, so an oversized event is neither sent nor stored. A body of exactly
    // kMaxBodyBytes still passes.
    if (text->size() > QuillOperationQueueArchiver::kMaxBodyBytes) {
        pf::Log::write(pf::LogLevel::Info, "QuillTouchSDK: event too large, dropped");
        return;
    }
    enqueue(QuillEventRecord{url_, pf::dataFromString(*text), pf::Clock::timeIntervalSince1970(), 0});
    // Written right after queueing, so the event is on file without waiting for its first attempt
    // to report.
    archivePending();
}

void CollaborationEventService::enqueue(QuillEventRecord record) {
    auto operation = std::make_shared<QuillURLRequestOperation>(std::move(record), http_);
    operation->setAutoRetry(true);
    // The callbacks hold the service weakly, as the service itself holds the operations through
    // pending_. The raw key is only compared in operationEnded, never dereferenced.
    std::weak_ptr<CollaborationEventService> weak = weak_from_this();
    const QuillURLRequestOperation* key = operation.get();
    operation->setAttemptHandler([weak] {
        if (auto self = weak.lock()) self->archivePending();
    });
    operation->setCompletionBlock([weak, key] {
        if (auto self = weak.lock()) self->operationEnded(key);
    });
    {
        std::lock_guard lock(mutex_);
        if (pending_.size() >= QuillOperationQueueArchiver::kMaxRecords) {
            pf::Log::write(pf::LogLevel::Info, "QuillTouchSDK: too many pending events, dropped");
            return;
        }
        // Listed before the queue gets it: an operation that ends at once must find itself in
        // pending_, or it would stay listed for good.
        pending_.push_back(operation);
    }
    queue_.addOperation(std::move(operation));
}

void CollaborationEventService::operationEnded(const QuillURLRequestOperation* operation) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [operation](const auto& candidate) { return candidate.get() == operation; });
        if (it == pending_.end()) return;  // dropped with the service: the file keeps it
        pending_.erase(it);
    }
    archivePending();
}

void CollaborationEventService::archivePending() {
    std::vector<QuillEventRecord> records;
    {
        // The lock covers only the copying; the archiver is called without it, so logging and
        // ending operations do not wait for the file.
        std::lock_guard lock(mutex_);
        for (const auto& operation : pending_) records.push_back(operation->record());
    }
    archiver_.archive(std::move(records));
}

std::size_t CollaborationEventService::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace quill
