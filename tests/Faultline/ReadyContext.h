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

// A context's files in `dir`: the record named `record`, the crash marker and the storage.
inline FLContextConfig configIn(const std::string& dir, const std::string& record) {
    FLContextConfig config;
    config.recordPath = dir + "/" + record;
    config.markerPath = dir + "/crash_marker";
    config.storagePath = dir;
    return config;
}

// A context for a crash child: its record "record.flrecord" and marker in `dir`.
inline FLContext* crashContextIn(const std::string& dir) {
    FLContextConfig config = configIn(dir, "record.flrecord");
    config.apiKey = "key";
    config.sessionIdentifier = "5F3A1B2C03E7-0001-1A2B-616263646566";
    return FLContext::setUp(config);
}

inline const FLContext* readyContext() {
    static const ContextFolder folder;
    static const FLContext* context = [] {
        FLContextConfig config = configIn(folder.path, "context.flrecord");
        config.apiKey = "KEY";
        config.sessionIdentifier = "CONTEXT-SESSION";
        config.installIdentifier = "INSTALL";
        return FLContext::setUp(config);
    }();
    return context;
}

} // namespace faultline::test
