#include "Faultline/Faultline.h"

#include "Faultline/FLCrashCapture.h"

#include "platform/values/Exception.h"
#include "platform/values/Log.h"
#include "platform/dispatch/RunLoop.h"

namespace faultline {

std::shared_ptr<Faultline> Faultline::sharedInstance() {
    static const auto instance = std::make_shared<Faultline>();
    return instance;
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey) {
    return startWithAPIKey(apiKey, kDefaultStartDelay);
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string& apiKey, pf::TimeInterval delay) {
    auto instance = sharedInstance();
    const bool wasStarted = instance->isStarted();
    instance->initializeWithAPIKey(apiKey, delay);
    if (!wasStarted) FLCrashCapture::start(apiKey);
    return instance;
}

void Faultline::initializeWithAPIKey(const std::string& apiKey, pf::TimeInterval delay) {
    if (apiKey.empty()) {
        throw pf::Exception(kExceptionName, "Faultline cannot start with the API key '" + apiKey + "'");
    }
    if (started_) {
        if (debugMode_) pf::Log::write(pf::LogLevel::Info, kCalledMoreThanOnce);
        return;
    }
    started_ = true;
    apiKey_ = apiKey;
    pf::RunLoop::main().performAfter(delay, weak_from_this(), "beginStartupFlow",
                                     [this] { beginStartupFlow(); });
}

void Faultline::beginStartupFlow() { startupFlowBegun_ = true; }

} // namespace faultline
