#pragma once
// A small observer for diagnosing the kit in the field: it opens a trace file (owner-only,
// since it sits beside the kit's other private files), logs one debug line for every
// device, application, window and keyboard notification it watches, and samples once a
// minute on its own queue. It writes nothing to the file yet. Nothing creates one by default.

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/NotificationCenter.h"

namespace faultline {

class FLTracer final : public std::enable_shared_from_this<FLTracer> {
    struct Key {};

public:
    static constexpr const char* kQueueLabel = "com.faultline.tracing";
    static constexpr pf::TimeInterval kSampleInterval = 60;

    // Nothing when the file cannot be opened.
    static std::shared_ptr<FLTracer> create(const std::string& path);
    FLTracer(Key, int fd);
    ~FLTracer();
    FLTracer(const FLTracer&) = delete;
    FLTracer& operator=(const FLTracer&) = delete;

    // The names watched; a name listed twice is logged twice.
    static const std::vector<const char*>& notificationNames();

private:
    void handleNotification(const pf::Notification& notification);
    static void sample();

    const int fd_;
    const std::shared_ptr<pf::DispatchQueue> queue_;
    const std::shared_ptr<pf::DispatchSource> timer_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
};

} // namespace faultline
