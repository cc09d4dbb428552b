#include "Classes/shell/SoundEffect.h"

#include <mutex>
#include <set>

#include "platform/image/Image.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

// The hub's sounds do not ship, so each fails at every start: that is said once per process
// per file, as information, not as an error on every load.
bool firstFailureAt(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    return reported.insert(path).second;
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
        if (firstFailureAt(path))
            pf::logf(pf::LogLevel::Info, "Error %d loading sound at path: %s", status, path.c_str());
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
