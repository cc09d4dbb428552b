#include "platform/bluetooth/AirPeripheralNames.h"

#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Plist.h"

namespace pf {

namespace {
// Far more than a device ever meets; a file grown past it is not trusted.
constexpr std::size_t kMaxNames = 4096;
}  // namespace

AirPeripheralNames::AirPeripheralNames(std::string path) : path_(std::move(path)) {
    if (path_.empty() || !FileUtil::fileExists(path_)) return;
    const auto data = FileUtil::readFile(path_);
    const auto plist = data ? Plist::propertyListWithData(*data) : std::nullopt;
    const auto* dictionary = plist ? plist->asDictionary() : nullptr;
    if (!dictionary || dictionary->size() > kMaxNames) {
        pf::logf(LogLevel::Warning, "Ignoring the unreadable peripheral names in %s", path_.c_str());
        return;
    }
    for (const auto& [identifier, name] : *dictionary) {
        if (const auto* text = name.asString()) names_[identifier] = *text;
    }
}

void AirPeripheralNames::remember(const std::string& identifier, const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(mutex_);
    auto& held = names_[identifier];
    if (held == name) return;
    held = name;
    if (path_.empty() || names_.size() > kMaxNames) return;
    Dictionary dictionary;
    for (const auto& [id, n] : names_) dictionary[id] = n;
    Error error;
    const auto data = Plist::dataWithPropertyList(Value(std::move(dictionary)), Plist::Format::Binary, &error);
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) FileUtil::createDirectory(path_.substr(0, slash));
    if (!data || !FileUtil::writeAtomically(path_, *data, 0600, &error)) {
        pf::logf(LogLevel::Warning, "Cannot keep peripheral names in %s: %s", path_.c_str(),
                 error.localizedDescription().c_str());
    }
}

std::string AirPeripheralNames::name(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    const auto it = names_.find(identifier);
    return it == names_.end() ? std::string() : it->second;
}

} // namespace pf
