/*
 * Turns pending event records into a property list on disk and back. Saving is done on the serial
 * archive queue, so snapshots land in the order they were handed over, while loading runs on the
 * caller's thread and checks each record again before accepting it.
 */
#include "quill/QuillOperationQueueArchiver.h"

#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"
#include "quill/QuillURL.h"

namespace quill {

namespace {

// The keys and value types must match recordFrom, which drops an entry when one is missing or of
// another type.
pf::Value recordValue(const QuillEventRecord& record) {
    return pf::Dictionary{{"url", record.url},
                          {"body", record.body},
                          {"createdAt", record.createdAt},
                          {"attempts", record.attempts}};
}

std::optional<QuillEventRecord> recordFrom(const pf::Value& value) {
    const auto* url = value["url"].asString();
    const auto* body = value["body"].asData();
    const auto* createdAt = value["createdAt"].asReal();
    const auto* attempts = value["attempts"].asInteger();
    if (!url || !body || !createdAt || !attempts) return std::nullopt;
    const auto parsed = QuillURL::parse(*url);
    if (!parsed || parsed->scheme != "https" || body->size() > QuillOperationQueueArchiver::kMaxBodyBytes) {
        return std::nullopt;
    }
    const double age = pf::Clock::timeIntervalSince1970() - *createdAt;
    // A record that has used up its attempts is dropped here: the count must be below
    // kMaxAttempts, not equal to it.
    if (age > QuillURLRequestOperation::kMaxEventAge || *attempts < 0 ||
        *attempts >= QuillURLRequestOperation::kMaxAttempts) {
        return std::nullopt;
    }
    return QuillEventRecord{*url, *body, *createdAt, static_cast<int>(*attempts)};
}

}  // namespace

QuillOperationQueueArchiver::QuillOperationQueueArchiver(std::string filePath, DidArchive didArchive)
    : filePath_(std::move(filePath)), didArchive_(std::move(didArchive)) {}

// Queued writes hold a bare this, so they must finish before the members go.
QuillOperationQueueArchiver::~QuillOperationQueueArchiver() { flush(); }

std::vector<QuillEventRecord> QuillOperationQueueArchiver::loadRecords() const {
    std::vector<QuillEventRecord> records;
    // No file simply means nothing is pending, so this case is not logged.
    if (!pf::FileUtil::fileExists(filePath_)) return records;
    pf::Error error;
    const auto data = pf::FileUtil::readRegularFile(filePath_, kMaxFileBytes, &error);
    const auto list = data ? pf::Plist::propertyListWithData(*data, nullptr, &error) : std::nullopt;
    if (!list || !list->asArray()) {
        pf::Log::write(pf::LogLevel::Info, "QuillTouchSDK: pending events unreadable: " + error.localizedDescription());
        return records;
    }
    for (const auto& item : *list->asArray()) {
        // Only accepted records count towards the limit, so malformed entries take no places; the
        // first kMaxRecords good ones in file order are kept.
        if (records.size() == kMaxRecords) break;
        if (auto record = recordFrom(item)) records.push_back(std::move(*record));
    }
    return records;
}

void QuillOperationQueueArchiver::archive(std::vector<QuillEventRecord> records) {
    queue_->async([this, records = std::move(records)] {
        pf::Array list;
        for (const auto& record : records) list.push_back(recordValue(record));
        pf::Error error;
        const auto data = pf::Plist::dataWithPropertyList(pf::Value(std::move(list)), pf::Plist::Format::Binary, &error);
        if (!data || !pf::FileUtil::writeAtomically(filePath_, *data, 0600, &error)) {
            pf::Log::write(pf::LogLevel::Info, "QuillTouchSDK: pending events not saved: " + error.localizedDescription());
        }
        if (didArchive_) didArchive_(records);
    });
}

void QuillOperationQueueArchiver::flush() {
    // On a serial queue an empty synchronous block runs only after all blocks queued before it.
    queue_->sync([] {});
}

}  // namespace quill
