#include "analytics/TallyGlobalVariableStorage.h"

#include <algorithm>

#include "platform/ui/Application.h"

namespace tally {

namespace {
std::mutex sharedMutex;
std::shared_ptr<TallyGlobalVariableStorage> shared;
} // namespace

std::shared_ptr<TallyGlobalVariableStorage> TallyGlobalVariableStorage::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    if (!shared) shared = std::make_shared<TallyGlobalVariableStorage>();
    return shared;
}

void TallyGlobalVariableStorage::reset() {
    std::shared_ptr<TallyGlobalVariableStorage> old;
    {
        std::lock_guard lock(sharedMutex);
        old.swap(shared);
    }
    // `old` stops observing as it goes, outside the shared lock.
}

TallyGlobalVariableStorage::~TallyGlobalVariableStorage() { endSession(); }

bool TallyGlobalVariableStorage::markStartSessionCalled() {
    std::lock_guard lock(mutex_);
    if (startSessionCalled_) return false;
    startSessionCalled_ = true;
    return true;
}

bool TallyGlobalVariableStorage::startSessionCalled() const {
    std::lock_guard lock(mutex_);
    return startSessionCalled_;
}

bool TallyGlobalVariableStorage::crashReportingEnabled() const {
    std::lock_guard lock(mutex_);
    return crashReportingEnabled_;
}

void TallyGlobalVariableStorage::setCrashReportingEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    crashReportingEnabled_ = enabled;
}

void TallyGlobalVariableStorage::setApiKey(const std::string& key) {
    std::string trimmed = key;
    std::erase(trimmed, ' ');
    std::lock_guard lock(mutex_);
    apiKey_ = std::move(trimmed);
}

std::string TallyGlobalVariableStorage::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

bool TallyGlobalVariableStorage::sessionRunning() const {
    std::lock_guard lock(mutex_);
    return sessionRunning_;
}

void TallyGlobalVariableStorage::beginSession() {
    endSession();
    // Held weakly: a termination may be posted while this object is being replaced.
    auto token = pf::NotificationCenter::defaultCenter().addObserver(
        pf::kApplicationWillTerminateNotification, nullptr,
        [weak = weak_from_this()](const pf::Notification&) {
            if (auto self = weak.lock()) self->endSession();
        });
    std::lock_guard lock(mutex_);
    terminateToken_ = token;
    sessionRunning_ = true;
}

void TallyGlobalVariableStorage::endSession() {
    pf::NotificationCenter::ObserverToken token;
    {
        std::lock_guard lock(mutex_);
        sessionRunning_ = false;
        std::swap(token, terminateToken_);
    }
    if (token.id != 0) pf::NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace tally
