#pragma once
// One crash-capture context per test process, set up and ready, for the parts of the kit
// that do nothing without one. Its session identifier is "CONTEXT-SESSION".

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Faultline/FLContext.h"

namespace faultline::test {

// A folder of this process's own (parallel test processes each set a context up), removed
// as the process exits.
struct ContextFolder {
    ContextFolder() {
        std::string pattern = testing::TempDir() + "fl-ready-context-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ContextFolder() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
    std::string path;
};

// A context for a crash child: its record "record.flrecord" and marker in `dir`.
inline FLContext* crashContextIn(const std::string& dir) {
    FLContextConfig config;
    config.apiKey = "key";
    config.sessionIdentifier = "5F3A1B2C03E7-0001-1A2B-616263646566";
    config.recordPath = dir + "/record.flrecord";
    config.markerPath = dir + "/crash_marker";
    config.storagePath = dir;
    return FLContext::setUp(config);
}

inline const FLContext* readyContext() {
    static const ContextFolder folder;
    static const FLContext* context = [] {
        const std::string dir = folder.path;
        FLContextConfig config;
        config.apiKey = "KEY";
        config.sessionIdentifier = "CONTEXT-SESSION";
        config.recordPath = dir + "/context.flrecord";
        config.markerPath = dir + "/crash_marker";
        config.storagePath = dir;
        config.installIdentifier = "INSTALL";
        return FLContext::setUp(config);
    }();
    return context;
}

} // namespace faultline::test
