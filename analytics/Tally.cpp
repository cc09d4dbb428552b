#include "analytics/Tally.h"

#include <exception>

#include "analytics/TallyGlobalVariableStorage.h"
#include "platform/values/Log.h"

namespace tally {

namespace {
// The analytics' own levels: 1 is its default (shown), 2 its verbose detail.
constexpr pf::LogLevel kLogLevel1 = pf::LogLevel::Info;
constexpr pf::LogLevel kLogLevel2 = pf::LogLevel::Debug;
} // namespace

void Tally::setCrashReportingEnabled(bool enabled) {
    TallyGlobalVariableStorage::sharedInstance()->setCrashReportingEnabled(enabled);
}

void Tally::startSession(const std::string& apiKey) {
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    if (!settings->markStartSessionCalled()) {
        pf::Log::write(kLogLevel1, kStartSessionCalledAlready);
        return;
    }
    pf::Log::write(kLogLevel2, "Tally: startSession called for the first time");
    try {
        if (settings->crashReportingEnabled()) pf::Log::write(kLogLevel2, "Tally: crash reporting enabled");
        settings->setApiKey(apiKey);
        settings->beginSession();
    } catch (const std::exception& e) {
        pf::logf(kLogLevel1, "Tally: start-up failed: %s", e.what());
    }
}

void Tally::shutdown() {
    TallyGlobalVariableStorage::sharedInstance()->endSession();
    TallyGlobalVariableStorage::reset();
}

} // namespace tally
