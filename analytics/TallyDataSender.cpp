#include "analytics/TallyDataSender.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "analytics/TallyAgent.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallyProtocolData.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtil.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/AtomicFileWriter.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/Application.h"
#include "platform/values/Text.h"

namespace tally {

// The tasks' delegate: moves each outcome from the main thread onto the queue.
class TallyDataSender::Outcomes final : public TallyHttpAsyncTaskDelegate {
public:
    Outcomes(std::weak_ptr<TallyDataSender> sender, std::shared_ptr<pf::DispatchQueue> queue)
        : sender_(std::move(sender)), queue_(std::move(queue)) {}

    void requestDidFail(const std::shared_ptr<TallyHttpAsyncTask>& task, const TallyHTTPResponse& response) override {
        onQueue([task, response](TallyDataSender& sender) {
            TallyUtil::logf(1, "TallySession: Could not connect to server: %s",
                            response.error ? response.error->localizedDescription().c_str() : "(null)");
            sender.unregisterTask(task, false);
        });
    }
    void requestDidCancel(const std::shared_ptr<TallyHttpAsyncTask>& task, const TallyHTTPResponse&) override {
        onQueue([task](TallyDataSender& sender) { sender.unregisterTask(task, false); });
    }
    void requestSuccessful(const std::shared_ptr<TallyHttpAsyncTask>& task, const TallyHTTPResponse& response) override {
        onQueue([task, response](TallyDataSender& sender) { sender.requestSuccessComplete(task, response); });
    }

private:
    void onQueue(std::function<void(TallyDataSender&)> work) {
        queue_->async([sender = sender_, work = std::move(work)] {
            if (auto alive = sender.lock()) work(*alive);
        });
    }

    std::weak_ptr<TallyDataSender> sender_;
    std::shared_ptr<pf::DispatchQueue> queue_;
};

namespace {
// The sender made last: the settings' maps a former one's late answer changed are saved on its
// queue, in order with its session's own saves.
struct Newest {
    std::mutex mutex;
    std::weak_ptr<TallyDataSender> sender;
};
Newest& newest() {
    static auto& shared = *new Newest;
    return shared;
}
} // namespace

std::shared_ptr<TallyDataSender> TallyDataSender::setupInstanceWithQueue(const std::shared_ptr<pf::DispatchQueue>& queue,
                                                                         const std::string& apiKey) {
    auto sender = std::make_shared<TallyDataSender>(Key{}, queue, dataKey(apiKey));
    sender->outcomes_ = std::make_shared<Outcomes>(sender, queue);
    {
        std::lock_guard lock(newest().mutex);
        newest().sender = sender;
    }
    sender->networkObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        TallyNetworkUtil::kNetworkStatusChangedNotification, nullptr,
        [weak = std::weak_ptr<TallyDataSender>(sender)](const pf::Notification&) {
            if (auto alive = weak.lock()) alive->networkStatusChanged();
        });
    // Writes cut short by the process's end leave their temporary files. The queue is the one
    // writer of the session archives, the settings' maps, the index and the blocks, and makes
    // the sender before it writes any of them: none is being written now.
    for (const auto& path : {TallySession::currentSessionFilePath(apiKey), TallySession::sessionsFilePath(apiKey)}) {
        for (const auto& temporary : pf::AtomicFileWriter::temporaryFilesOf(path)) pf::FileUtil::removeItem(temporary);
    }
    TallyGlobalVariableStorage::sharedInstance()->removeInterruptedMapWrites();
    sender->dataIndex_.setupForCurrentDataKey(sender->dataKey_);
    sender->retransmitNotSentBlocks();
    return sender;
}

TallyDataSender::TallyDataSender(Key, std::shared_ptr<pf::DispatchQueue> queue, std::string dataKey)
    : queue_(std::move(queue)), dataKey_(std::move(dataKey)), dataIndex_(TallyDataSenderIndex::claimedIndex()) {}

TallyDataSender::~TallyDataSender() {
    cancelTasks();
    if (networkObserver_.id != 0) pf::NotificationCenter::defaultCenter().removeObserver(networkObserver_);
}

std::string TallyDataSender::dataKey(const std::string& apiKey) {
    return pf::formatC("Data_%lu_%d", static_cast<unsigned long>(static_cast<std::uint32_t>(TallyUtil::stringHash(apiKey))),
                       TallyAgent::kVersion);
}

bool TallyDataSender::sendSessionsData(const pf::Data& report) {
    try {
        const auto info = TallyDataSenderBlockInfo::initWithData(report);
        if (!info || !dataIndex_.addBlockInfo(*info, dataKey_)) {
            // Not stored: the sessions stay with the caller and go out in its next report, so
            // sending these bytes now would deliver them twice.
            TallyUtil::logf(1, "Failed to store TallyDataSenderBlockInfo for data size %lu",
                            static_cast<unsigned long>(report.size()));
            return false;
        }
        // Also while uploads run: one that never ends would leave the stored reports unbounded.
        dataIndex_.discardOutdatedBlocksForDataKey(dataKey_);
        if (hasOngoingTasksWindow()) sendData(report, info->identifier);
        return true;
    } catch (...) {
        TallyUtil::handleException(std::current_exception());
        return false;
    }
}

void TallyDataSender::sendData(const pf::Data& data, const std::string& identifier) {
    const std::string url = TallyNetworkUtil::serverURL();
    if (url.empty()) {
        TallyUtil::logf(2, "Tally: no report server set, report [%s] kept", identifier.c_str());
        // As an upload that failed at once: else the stored reports would grow with every launch.
        if (runningTasks_.empty()) dataIndex_.discardOutdatedBlocksForDataKey(dataKey_);
        return;
    }
    auto task = TallyHttpAsyncTask::sendMethod("POST", url, data,
                                               {{"content-type", kContentType}}, outcomes_);
    task->setTag(identifier);
    registerNewTask(task);
    pf::DispatchQueue::main()->async([task] { task->startInRunLoop(pf::RunLoop::main()); });
}

void TallyDataSender::registerNewTask(const std::shared_ptr<TallyHttpAsyncTask>& task) {
    if (task) runningTasks_.push_back(task);
}

void TallyDataSender::unregisterTask(const std::shared_ptr<TallyHttpAsyncTask>& task, bool completedSuccessfully) {
    if (!task) return;
    std::erase(runningTasks_, task);
    if (completedSuccessfully) performRetransmitNotSentBlocks();
    if (runningTasks_.empty()) dataIndex_.discardOutdatedBlocksForDataKey(dataKey_);
}

void TallyDataSender::requestSuccessComplete(const std::shared_ptr<TallyHttpAsyncTask>& task,
                                             const TallyHTTPResponse& response) {
    TallyUtil::logf(2, "TallySession: async http response code: %d, id [%s]", response.statusCode, task->tag().c_str());
    if (!response.isSuccess()) TallyUtil::logf(1, "TallySession: Could not connect to server.");
    dataIndex_.setSentReportSuccessfully();
    if (!dataIndex_.removeBlockInfoWithIdentifier(task->tag(), dataKey_)) dataIndex_.saveState();
    if (response.body.empty()) {
        // Once a new session holds the cookies, theirs are newer than this upload's answer.
        dataIndex_.unlessSuperseded([] { TallyGlobalVariableStorage::sharedInstance()->clearCookies(); });
    } else {
        // Likewise a key the new session holds keeps its value, and one it removed stays out;
        // the keys it never had are taken in.
        if (!dataIndex_.unlessSuperseded([&response] { readCookies(response.body); })) readCookies(response.body, true);
        saveSettings();
    }
    unregisterTask(task, true);
}

void TallyDataSender::saveSettings() {
    if (dataIndex_.unlessSuperseded([] { TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk(); }))
        return;
    // The maps are the newest sender's session's to write: from here, an older view of them
    // could land over its own.
    std::shared_ptr<TallyDataSender> newer;
    {
        std::lock_guard lock(newest().mutex);
        newer = newest().sender.lock();
    }
    // Not yet known as the newest: its session's next save has the cookies all the same.
    if (!newer || newer.get() == this) return;
    newer->queue_->async([weak = std::weak_ptr<TallyDataSender>(newer)] {
        if (auto alive = weak.lock()) alive->saveSettings();
    });
}

void TallyDataSender::parseResponse(const pf::Data& body) {
    if (readCookies(body)) TallyGlobalVariableStorage::sharedInstance()->savePersistentGlobalsToDisk();
}

bool TallyDataSender::readCookies(const pf::Data& body, bool keepHeld) {
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    if (body.empty()) {
        settings->clearCookies();
        return false;
    }
    // Every read below is checked against the body first: an answer is outside input.
    auto u16 = [&body](std::size_t at) -> std::optional<std::size_t> {
        if (at > body.size() || body.size() - at < 2) return std::nullopt;
        return static_cast<std::size_t>((body[at] << 8) | body[at + 1]);
    };
    // Entry lengths are signed 16-bit numbers: one of 32768 or more is malformed.
    auto length = [&u16](std::size_t at) -> std::optional<std::size_t> {
        const auto n = u16(at);
        return n && *n < 0x8000 ? n : std::nullopt;
    };
    const auto type = u16(0);
    if (type != kCookieChunkType) {
        TallyUtil::logf(2, "%s: Got unexpected chunk typd %x", "-[TallyDataSender parseResponse:]",
                        static_cast<unsigned>(type.value_or(0)));
    } else if (const auto count = u16(8); count && static_cast<std::int16_t>(*count) > 0) {
        std::size_t position = 10;
        int read = 0;
        for (; read < static_cast<std::int16_t>(*count); ++read) {
            const auto keyLength = length(position);
            const auto valueLength = keyLength ? length(position + 2 + *keyLength) : std::nullopt;
            if (!valueLength || body.size() - (position + 4 + *keyLength) < *valueLength) break;
            const auto keyStart = body.begin() + static_cast<std::ptrdiff_t>(position + 2);
            const auto valueStart = keyStart + static_cast<std::ptrdiff_t>(*keyLength + 2);
            pf::Data value(valueStart, valueStart + static_cast<std::ptrdiff_t>(*valueLength));
            pf::Data key(keyStart, keyStart + static_cast<std::ptrdiff_t>(*keyLength));
            if (keepHeld) {
                settings->addCookieIfAbsent(value, key);
            } else {
                settings->updateIfChangedCookieValue(value, key);
            }
            position += *keyLength + *valueLength + 4;
        }
        if (read < static_cast<std::int16_t>(*count)) {
            TallyUtil::logf(2, "%s: Unable to read all cookies from response, number read %d",
                            "-[TallyDataSender parseCookies:]", read);
        }
    }
    return true;
}

void TallyDataSender::networkStatusChanged() {
    const bool reachable = TallyNetworkUtil::isNetworkReachable();
    TallyUtil::logf(2, "TallySession: networkStatusChanged to %s reachable", reachable ? "" : "not");
    if (!reachable) return;
    queue_->async([weak = weak_from_this()] {
        if (auto alive = weak.lock()) alive->performRetransmitNotSentBlocks();
    });
}

void TallyDataSender::performRetransmitNotSentBlocks() {
    if (pf::Application::shared().applicationState() == pf::ApplicationState::Background) {
        TallyUtil::logf(2, "Tally: application is in background, skipping sending data.");
        return;
    }
    retransmitNotSentBlocks();
}

void TallyDataSender::retransmitNotSentBlocks() {
    // The sender that took over sends them: from here too, each would reach the server twice.
    if (!hasOngoingTasksWindow() || dataIndex_.superseded()) return;
    std::set<std::string> running;
    for (const auto& task : runningTasks_) {
        if (!task->tag().empty()) running.insert(task->tag());
    }
    for (const auto& block : dataIndex_.notSentBlocksForDataKey(dataKey_)) {
        if (running.count(block.identifier)) continue;
        if (!hasOngoingTasksWindow()) break;
        try {
            bool lost = false;
            if (const auto data = block.data(&lost)) {
                sendData(*data, block.identifier);
            } else if (lost) {
                // Gone, cut or replaced, it could never reach the server as it was stored, and
                // listed it would take the place of a report that can.
                TallyUtil::logf(1, "Tally: stored report [%s] is gone or damaged, removed", block.identifier.c_str());
                dataIndex_.removeBlockInfoWithIdentifier(block.identifier, dataKey_);
            }
        } catch (...) {
            TallyUtil::handleException(std::current_exception());
        }
    }
}

void TallyDataSender::cancelTasks() {
    for (const auto& task : runningTasks_) {
        pf::DispatchQueue::main()->async([task] { task->cancelTask(); });
    }
    runningTasks_.clear();
}

} // namespace tally
