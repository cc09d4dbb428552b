#pragma once
// One crash-capture context per test process, set up and ready, for the parts of the kit
// that do nothing without one. Its session identifier is "CONTEXT-SESSION".

#include <filesystem>
#include <string>

#include "Faultline/FLContext.h"

namespace faultline::test {

inline const FLContext* readyContext() {
    static const FLContext* context = [] {
        const std::string dir = std::filesystem::temp_directory_path().string();
        FLContextConfig config;
        config.apiKey = "KEY";
        config.sessionIdentifier = "CONTEXT-SESSION";
        config.recordPath = dir + "/fl-ready-context.flrecord";
        config.markerPath = dir + "/fl-ready-context.marker";
        config.storagePath = dir;
        config.installIdentifier = "INSTALL";
        return FLContext::setUp(config);
    }();
    return context;
}

} // namespace faultline::test
