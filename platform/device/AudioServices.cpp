/*
 * Keeps a process-wide table of registered sounds and a log of the calls made on them. Creating a
 * sound gives it an identifier, which playing and disposing look up in the table. One mutex covers
 * both table and log, so the log's order matches the order of the changes.
 */
#include "platform/device/AudioServices.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pf {

namespace {

struct Registry {
    std::mutex mutex;
    SystemSoundID next = 4096;  // clear of the platform's built-in sound numbers
    std::map<SystemSoundID, std::string> sounds;
    std::vector<AudioServices::Event> history;

    static Registry& shared() {
        static Registry registry;
        return registry;
    }
};

} // namespace

int AudioServices::createSystemSoundID(const std::string& path, SystemSoundID* sound) {
    struct stat info {};
    // Checked before the lock is taken, so file access holds up no other caller. On failure
    // `sound` is left unwritten and nothing is recorded.
    if (!sound || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        return kUnspecifiedError;
    }
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    *sound = registry.next++;
    // Disposing does not give numbers back: after 4096 is disposed, the next sound is still 4097.
    registry.sounds.emplace(*sound, path);
    registry.history.push_back({Event::Kind::Create, *sound, path});
    return kNoError;
}

void AudioServices::playSystemSound(SystemSoundID sound) {
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.sounds.find(sound);
    if (it != registry.sounds.end()) registry.history.push_back({Event::Kind::Play, sound, it->second});
}

int AudioServices::disposeSystemSoundID(SystemSoundID sound) {
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.sounds.find(sound);
    if (it == registry.sounds.end()) return kBadSoundError;
    // Recorded before the erase, which destroys the path that `it` refers to. The event keeps its
    // own copy.
    registry.history.push_back({Event::Kind::Dispose, sound, it->second});
    registry.sounds.erase(it);
    return kNoError;
}

std::vector<AudioServices::Event> AudioServices::history() {
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    return registry.history;
}

void AudioServices::clearHistory() {
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    // Only the log is emptied; registered sounds stay playable and numbering goes on.
    registry.history.clear();
}

} // namespace pf
