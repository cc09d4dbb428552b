#pragma once
// System sounds: short sound files registered once and played by identifier. Linux plays
// nothing here; the calls are recorded, in order, for tests to read back. Registering
// checks that the path names a readable regular file (the contents are not decoded), so
// a missing resource fails as it would on the device. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pf {

using SystemSoundID = std::uint32_t;

class AudioServices final {
public:
    // Statuses, 0 for success as the platform's calls answer.
    static constexpr int kNoError = 0;
    static constexpr int kUnspecifiedError = -1500;  // the file cannot be used
    static constexpr int kBadSoundError = -50;       // no such sound

    struct Event {
        enum class Kind { Create, Play, Dispose };
        Kind kind;
        SystemSoundID sound;
        std::string path;
        bool operator==(const Event&) const = default;
    };

    AudioServices() = delete;

    // Sets `sound` (never 0) when the file can be used.
    static int createSystemSoundID(const std::string& path, SystemSoundID* sound);
    // Unknown sounds are ignored and not recorded.
    static void playSystemSound(SystemSoundID sound);
    static int disposeSystemSoundID(SystemSoundID sound);

    static std::vector<Event> history();
    static void clearHistory();
};

} // namespace pf
