/*
 * Looks the key up in the bundle's strings table, reading and parsing the file afresh on each
 * call, and gives the caller's text when a step along the way yields nothing.
 */
#include "Faultline/FLLocalizedText.h"

#include "platform/device/Bundle.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Plist.h"

namespace faultline {

std::string flLocalizedText(const std::string& key, const std::string& fallback) {
    const auto path = pf::Bundle::mainBundle()->pathForResource("Faultline.strings");
    const auto bytes = path ? pf::FileUtil::readFile(*path) : std::nullopt;
    const auto table = bytes ? pf::Plist::propertyListWithData(*bytes) : std::nullopt;
    if (const auto* text = table ? (*table)[key].asString() : nullptr) return *text;
    return fallback;
}

} // namespace faultline
