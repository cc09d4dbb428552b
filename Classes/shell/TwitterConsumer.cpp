/*
 * Reads the settings afresh on every call, so a changed value counts from the next read.
 */
#include "Classes/shell/TwitterConsumer.h"

#include "platform/storage/UserDefaults.h"

namespace trevlin {
namespace {

// An empty stored value counts as missing and yields the fallback.
std::string setting(const char* key, const char* fallback) {
    auto value = pf::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
    return value.empty() ? fallback : value;
}

} // namespace

TwitterConsumer TwitterConsumer::fromSettings() {
    return {setting(kKeyKey, kDefaultKey), setting(kSecretKey, kDefaultSecret)};
}

std::string TwitterConsumer::serviceURL() {
    // Callers append paths that begin with "/", hence the stripping below.
    std::string url = setting(kServiceURLKey, kDefaultServiceURL);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

} // namespace trevlin
