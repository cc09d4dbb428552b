#pragma once
// A short click sound of the hub, registered once as a system sound and played on demand.
// The sound is disposed of when the SoundEffect goes. A file that cannot be registered
// yields no SoundEffect (null) and, the first time in the process, a log line (information;
// only a debug line when the file is not there at all, as the hub's sounds are not shipped),
// so a missing sound only stays silent.
// Immutable, so any thread may play it.

#include <memory>
#include <string>

#include "platform/device/AudioServices.h"

namespace trevlin {

class SoundEffect final {
public:
    // The hub's sounds, files "<name>.aif" in the resources directory.
    static constexpr const char* kSoundType = "aif";
    static constexpr const char* kScroll = "Scroll";
    static constexpr const char* kMouseDown = "MouseDown";
    static constexpr const char* kMouseUp = "MouseUp";
    static constexpr const char* kTriggerMouseDown = "TriggerMouseDown";
    static constexpr const char* kTriggerMouseUp = "TriggerMouseUp";
    static constexpr const char* kSwipe = "Swipe";

    // The sound in the file at `path`; null (after logging why) for an empty path or a
    // file that cannot be registered.
    static std::shared_ptr<SoundEffect> soundEffectWithContentsOfFile(const std::string& path);
    // The sound "<name>.<type>" from the resources directory (pf::Image::resourcesDirectory()).
    // Only plain names are looked up: one with a path separator, or "." / "..", gives null.
    static std::shared_ptr<SoundEffect> soundEffectNamed(const std::string& name, const std::string& type = kSoundType);

    ~SoundEffect();
    SoundEffect(const SoundEffect&) = delete;
    SoundEffect& operator=(const SoundEffect&) = delete;

    pf::SystemSoundID soundID() const { return soundID_; }
    void play() const;

private:
    explicit SoundEffect(pf::SystemSoundID soundID) : soundID_(soundID) {}

    const pf::SystemSoundID soundID_;
};

} // namespace trevlin
