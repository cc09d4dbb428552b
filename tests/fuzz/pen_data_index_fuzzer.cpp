// libFuzzer entry for the application-data index a pen hands back: whatever the bytes, the
// index read from them writes back and reads again to the same entries, each key keeps the
// last entry the pen gave it, and bytes naming each key once come back unchanged. An index
// taken as valid stays within the record slots and sizes, and the slot a new record gets
// after scrubbing is one no entry holds.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "NWKestrelManager/NWPeripheral.h"

namespace {

using kestrel::NWIndexDictionary;
using kestrel::NWPeripheral;

constexpr std::size_t kEntry = 8;

bool same(const NWIndexDictionary& a, const NWIndexDictionary& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.nvid == y.second.nvid && x.second.size == y.second.size;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pf::Data bytes(data, data + size);
    const bool invalid = NWPeripheral::indexDataRequiresRebuilding(bytes);
    NWIndexDictionary index = NWPeripheral::dictionaryWithIndexData(bytes);

    if (index.size() > size / kEntry) std::abort();
    for (const auto& [key, entry] : index) {
        if (key.size() != 5) std::abort();
        // The last whole entry naming the key is the one that counts.
        std::size_t last = size;
        for (std::size_t at = 0; at + kEntry <= size; at += kEntry) {
            if (std::equal(key.begin(), key.end(), data + at + 3)) last = at;
        }
        if (last == size || entry.nvid != data[last + 2] || entry.size != (data[last] | data[last + 1] << 8))
            std::abort();
        if (!invalid && (entry.nvid < 162 || entry.nvid > 191 || entry.size > 100)) std::abort();
    }

    const pf::Data written = NWPeripheral::dataWithIndexDictionary(index);
    if (!same(NWPeripheral::dictionaryWithIndexData(written), index)) std::abort();
    if (!invalid && NWPeripheral::indexDataRequiresRebuilding(written)) std::abort();
    if (size % kEntry == 0 && index.size() == size / kEntry && written != bytes) std::abort();

    // What a write does with an index it trusts: one owner per slot, then a slot for a new key.
    if (invalid) return 0;
    NWPeripheral::scrubIndexDictionary(index);
    const pf::Data fresh = NWPeripheral::hashDataForIdentifier("5KQ2M7RX3T.com.example.fuzz");
    const std::uint8_t nvid = NWPeripheral::findNVIDWithIndexDictionary(index, fresh);
    const bool known = std::any_of(index.begin(), index.end(), [&](const auto& e) { return e.first == fresh; });
    if (known) return 0;
    const bool taken = std::any_of(index.begin(), index.end(), [&](const auto& e) { return e.second.nvid == nvid; });
    if (nvid == 0 ? index.size() < 30 : (taken || nvid < 162 || nvid > 191)) std::abort();
    return 0;
}
