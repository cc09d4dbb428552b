#include "Classes/shell/SoundEffect.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/image/Image.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

// The hub's sounds do not ship, so every start meets them missing: that is only a debug line.
// A sound that is there and cannot be used is said once per process, as information; the
// others would only repeat it.
bool firstUnusable() {
    static std::atomic<bool> reported{false};
    return !reported.exchange(true);
}

} // namespace

std::shared_ptr<SoundEffect> SoundEffect::soundEffectWithContentsOfFile(const std::string& path) {
    if (path.empty()) {
        pf::logf(pf::LogLevel::Error, "NSURL is nil for path: %s", path.c_str());
        return nullptr;
    }
    pf::SystemSoundID sound = 0;
    const int status = pf::AudioServices::createSystemSoundID(path, &sound);
    if (status != pf::AudioServices::kNoError) {
        const bool absent = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
        if (absent || firstUnusable())
            pf::logf(absent ? pf::LogLevel::Debug : pf::LogLevel::Info, "Error %d loading sound at path: %s", status,
                     path.c_str());
        return nullptr;
    }
    return std::shared_ptr<SoundEffect>(new SoundEffect(sound));
}

std::shared_ptr<SoundEffect> SoundEffect::soundEffectNamed(const std::string& name, const std::string& type) {
    const std::string file = name + "." + type;
    if (name.empty() || name == "." || name == ".." || file.find('/') != std::string::npos) {
        pf::logf(pf::LogLevel::Error, "Refusing sound name: %s", file.c_str());
        return nullptr;
    }
    return soundEffectWithContentsOfFile((pf::Image::resourcesDirectory() / file).string());
}

SoundEffect::~SoundEffect() { pf::AudioServices::disposeSystemSoundID(soundID_); }

void SoundEffect::play() const { pf::AudioServices::playSystemSound(soundID_); }

} // namespace trevlin
