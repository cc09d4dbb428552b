#pragma once
// The upload path. Every report a session hands over is first stored as a block file and
// recorded in the index, then POSTed to the report server; a block leaves the disk only
// when the server has answered. Blocks not yet sent go out again after the next answered
// upload, when the network becomes reachable, and at the next start (not while the
// application is in the background). At most kMaxRunningTasks uploads run at once, and
// the newest 50 blocks are kept. The cookie chunk of an answer updates the settings'
// cookie map, which the next report carries back.
//
// Made on the session queue, where all its bookkeeping runs; the uploads run on the main
// run loop and their outcomes are moved back to the queue. Held by the runner; tasks and
// the network observer hold it weakly. A sender made later (a new session after a shutdown)
// takes the index over: an earlier one still alive only sees its uploads to their end, and
// leaves the settings' maps its answers change for the new one to save; an answer that
// reaches it leaves the new session's cookies alone (no clearing, no change to a key held),
// only adding keys the map lacks and the new session did not remove.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/TallyDataSenderIndex.h"
#include "analytics/TallyHttpAsyncTask.h"
#include "analytics/TallyReportDelivery.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"

namespace tally {

class TallyDataSender final : public TallyReportDelivery, public std::enable_shared_from_this<TallyDataSender> {
    struct Key {};

public:
    static constexpr std::size_t kMaxRunningTasks = 9;
    static constexpr std::uint16_t kCookieChunkType = 286;
    static constexpr const char* kContentType = "application/octet-stream";

    // Made and used on `queue`; the first retransmission is queued at once.
    static std::shared_ptr<TallyDataSender> setupInstanceWithQueue(const std::shared_ptr<pf::DispatchQueue>& queue,
                                                                   const std::string& apiKey);
    TallyDataSender(Key, std::shared_ptr<pf::DispatchQueue> queue, std::string dataKey);
    ~TallyDataSender() override;

    // "Data_<hash of the key>_139".
    static std::string dataKey(const std::string& apiKey);

    bool sendSessionsData(const pf::Data& report) override;
    bool everSentReportSuccessfully() const override { return dataIndex_.sentReportSuccessfully(); }

    std::size_t runningTaskCount() const { return runningTasks_.size(); }
    std::vector<TallyDataSenderBlockInfo> notSentBlocks() const { return dataIndex_.notSentBlocksForDataKey(dataKey_); }

    // Merges the cookie chunk of an answer into the settings' cookie map, stopping at the
    // first entry that does not lie wholly inside the body; then saves the settings' maps.
    static void parseResponse(const pf::Data& body);

private:
    class Outcomes;

    // parseResponse without the save; false when there is nothing to save (an empty answer).
    // `keepHeld`: only keys the map lacks are set; those it holds are neither changed nor removed.
    static bool readCookies(const pf::Data& body, bool keepHeld = false);
    // Saves the settings' maps; once superseded, leaves them to the newest sender's queue.
    void saveSettings();

    bool hasOngoingTasksWindow() const { return runningTasks_.size() < kMaxRunningTasks; }
    void sendData(const pf::Data& data, const std::string& identifier);
    void registerNewTask(const std::shared_ptr<TallyHttpAsyncTask>& task);
    void unregisterTask(const std::shared_ptr<TallyHttpAsyncTask>& task, bool completedSuccessfully);
    void requestSuccessComplete(const std::shared_ptr<TallyHttpAsyncTask>& task, const TallyHTTPResponse& response);
    void performRetransmitNotSentBlocks();
    void retransmitNotSentBlocks();
    void networkStatusChanged();
    void cancelTasks();

    const std::shared_ptr<pf::DispatchQueue> queue_;
    const std::string dataKey_;
    TallyDataSenderIndex dataIndex_;
    std::vector<std::shared_ptr<TallyHttpAsyncTask>> runningTasks_;
    std::shared_ptr<Outcomes> outcomes_;
    pf::NotificationCenter::ObserverToken networkObserver_;
};

} // namespace tally
