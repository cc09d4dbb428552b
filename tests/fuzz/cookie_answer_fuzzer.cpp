// libFuzzer entry for the answer the analytics server gives an upload: any bytes as its body.
// The cookies the kit keeps are those the chunk's byte format gives (read here by a reader of
// this file's own), up to the first entry that does not lie wholly inside the body and within
// the map's limit; and they read back from disk as kept, whatever bytes they hold.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "analytics/TallyDataSender.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "tests/fuzz/PrivateHome.h"

namespace {

using tally::TallyGlobalVariableStorage;
using CookieMap = TallyGlobalVariableStorage::CookieMap;

constexpr const char* kKey = "FUZZKEY0000000000000";

std::shared_ptr<TallyGlobalVariableStorage> freshSettings() {
    TallyGlobalVariableStorage::cleanup();
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    settings->setApiKey(kKey);
    return settings;
}

// The cookie chunk: type 286 at 0, a signed count at 8, then per entry a signed 16-bit key
// length, the key, a signed 16-bit value length and the value, all big-endian. An empty value
// removes its key; the map holds at most kMaxCookies entries of kMaxCookieBytes in all.
CookieMap expectedCookies(const std::uint8_t* body, std::size_t size) {
    CookieMap cookies;
    std::size_t bytes = 0;
    const auto u16 = [&](std::size_t at) -> std::optional<std::size_t> {
        if (at + 2 > size) return std::nullopt;
        return std::size_t{body[at]} << 8 | body[at + 1];
    };
    if (u16(0) != tally::TallyDataSender::kCookieChunkType) return cookies;
    const auto count = u16(8);
    if (!count) return cookies;
    std::size_t at = 10;
    for (int i = 0; i < static_cast<std::int16_t>(*count); ++i) {
        const auto keyLength = u16(at);
        if (!keyLength || *keyLength >= 0x8000) break;
        const std::size_t keyAt = at + 2;
        const auto valueLength = u16(keyAt + *keyLength);
        if (!valueLength || *valueLength >= 0x8000) break;
        const std::size_t valueAt = keyAt + *keyLength + 2;
        if (valueAt + *valueLength > size) break;
        pf::Data key(body + keyAt, body + keyAt + *keyLength);
        pf::Data value(body + valueAt, body + valueAt + *valueLength);
        const auto found = cookies.find(key);
        const std::size_t held = found != cookies.end() ? key.size() + found->second.size() : 0;
        if (value.empty()) {
            if (found != cookies.end()) cookies.erase(found);
            bytes -= held;
        } else if ((found != cookies.end() || cookies.size() < TallyGlobalVariableStorage::kMaxCookies) &&
                   bytes - held + key.size() + value.size() <= TallyGlobalVariableStorage::kMaxCookieBytes) {
            bytes += key.size() + value.size() - held;
            cookies[std::move(key)] = std::move(value);
        }
        at = valueAt + *valueLength;
    }
    return cookies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool home = (fuzz::usePrivateHome("cookie-answer-fuzz"), true);
    (void)home;
    freshSettings()->clearCookies();
    tally::TallyDataSender::parseResponse(pf::Data(data, data + size));

    const CookieMap kept = TallyGlobalVariableStorage::sharedInstance()->persistentCookiesMap();
    if (kept != expectedCookies(data, size)) std::abort();
    // An empty body clears the map without saving it; anything else is saved.
    if (size > 0 && freshSettings()->persistentCookiesMap() != kept) std::abort();
    return 0;
}
