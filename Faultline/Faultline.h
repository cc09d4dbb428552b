#pragma once
// The crash and session reporting client's public face, as the app's start-up calls it.
//
// One shared instance per process. The first successful start keeps the API key and,
// after the delay (1.0 s unless given), begins the reporting start-up flow on the main run
// loop. An empty key raises pf::Exception named kExceptionName ("Faultline cannot start
// with the API key ''") on every call and leaves the client as it was; any other call after
// a successful start is ignored, and in debug mode logs kCalledMoreThanOnce. The key is never logged.
// Instances other than the shared one exist for tests. Main thread only.

#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace faultline {

class Faultline final : public std::enable_shared_from_this<Faultline> {
public:
    static constexpr const char* kExceptionName = "FaultlineException";
    static constexpr const char* kCalledMoreThanOnce =
        "[Faultline] startWithAPIKey: called more than once. startWithAPIKey: should only be "
        "called once, at app launch time. This call is being ignored.";
    static constexpr pf::TimeInterval kDefaultStartDelay = 1.0;

    static std::shared_ptr<Faultline> sharedInstance();
    // Both answer the shared instance; see initializeWithAPIKey().
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string& apiKey);
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string& apiKey, pf::TimeInterval delay);

    Faultline() = default;
    Faultline(const Faultline&) = delete;
    Faultline& operator=(const Faultline&) = delete;

    // Starts this instance once; throws for an empty key (see above).
    void initializeWithAPIKey(const std::string& apiKey, pf::TimeInterval delay);

    bool debugMode() const { return debugMode_; }
    void setDebugMode(bool on) { debugMode_ = on; }

    bool isStarted() const { return started_; }
    // True once the delay after the start has passed.
    bool hasBegunStartupFlow() const { return startupFlowBegun_; }

private:
    void beginStartupFlow();

    bool debugMode_ = false;
    bool started_ = false;
    bool startupFlowBegun_ = false;
    std::string apiKey_;
};

} // namespace faultline
