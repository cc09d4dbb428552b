#pragma once
// The facade's one call into crash capture. At start it turns the records that earlier runs
// left in the application directory into session files ("prepared/<identifier>.fl"; records
// that are not valid move to "invalid/"), then sets the context up for this run
// (session identifier, record path, device facts), readies the crash-time layer and installs
// the fatal-signal and uncaught-exception capture. Once per process; main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashFile.h"

namespace faultline {

class FLCrashCapture final {
public:
    static constexpr const char* kRootDirectoryName = "com.faultline.data";
    static constexpr const char* kInstallIdentifierKey = "com.faultline.iuuid";
    static constexpr const char* kMarkerFileName = "crash_marker";

    // This run's session identifier; nothing when the capture could not start (or was
    // started before). `crashComplete` runs on the crashing thread after the record is
    // written (async-signal-safe only). Earlier runs' records, and the crash marker, are
    // taken only by the process that holds the reports (`convertEarlierRecords`): another copy
    // of the app would convert what the holder is sending.
    static std::optional<std::string> start(const std::string& apiKey, FLCrashComplete crashComplete = nullptr,
                                            bool convertEarlierRecords = true);

    // This run's context once start() set it up; null before.
    static FLContext* context();
    // The records start() converted, handed over once (the facade tells of them).
    static std::vector<FLCrashFile> takeConvertedRecords();

    // <caches>/com.faultline.data/<bundle identifier, "/" as "_">
    static std::string applicationDirectory();
    // Converts every record in `directory` whose name is not `current`; the number converted.
    // `records` gets each record converted.
    static int convertRecords(const std::string& directory, const std::string& current,
                              std::vector<FLCrashFile>* records = nullptr);
    // Where `path` goes in the invalid folder `directory`: under its own name, or, while a file
    // of that name waits there to be sent, as "<stem>-<n><extension>" with the first n free, so
    // that neither replaces the other.
    static std::string invalidTargetFor(const std::string& path, const std::string& directory);
    // Called with each folder whose entries were just synced to disk (for tests); not thread-safe.
    static void setDirectorySyncedHook(std::function<void(const std::string&)> hook);
};

} // namespace faultline
