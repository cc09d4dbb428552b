#pragma once
// The analytics' process-wide settings object: whether a session was started, the
// application key, and whether the analytics' own crash reporter is wanted. The Tally
// facade keeps no state of its own and reads and writes this object; Tally::shutdown()
// replaces it with a fresh one, which accepts a new start.
//
// The application key is kept here and never logged. Thread-safe.

#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/NotificationCenter.h"

namespace tally {

class TallyGlobalVariableStorage final : public std::enable_shared_from_this<TallyGlobalVariableStorage> {
public:
    // The current settings object; made on first use and after each reset().
    static std::shared_ptr<TallyGlobalVariableStorage> sharedInstance();
    static void reset();

    TallyGlobalVariableStorage() = default;
    ~TallyGlobalVariableStorage();
    TallyGlobalVariableStorage(const TallyGlobalVariableStorage&) = delete;
    TallyGlobalVariableStorage& operator=(const TallyGlobalVariableStorage&) = delete;

    // Sets startSessionCalled and answers whether this call was the one that set it.
    bool markStartSessionCalled();
    bool startSessionCalled() const;

    bool crashReportingEnabled() const;
    void setCrashReportingEnabled(bool enabled);

    // Spaces are removed, as keys are sometimes pasted with them.
    void setApiKey(const std::string& key);
    std::string apiKey() const;

    // A session runs from its beginning until the application's termination notification
    // (on the default notification center) or endSession().
    bool sessionRunning() const;
    void beginSession();
    void endSession();

private:
    mutable std::mutex mutex_;
    bool startSessionCalled_ = false;
    bool crashReportingEnabled_ = false;
    bool sessionRunning_ = false;
    std::string apiKey_;
    pf::NotificationCenter::ObserverToken terminateToken_;
};

} // namespace tally
