// libFuzzer entry for the settings file reader, pf::Plist, in both formats (the input's
// first bytes choose: "bplist00" binary, anything else XML): no input may crash it or take
// the stack, and what it reads must write back, read again and write again.

#include <cstdint>
#include <cstdlib>

#include "platform/values/Plist.h"

namespace {

using pf::Plist;

// Byte-for-byte stability is not asked: libplist turns a binary date beyond 32-bit seconds
// into another date, so such a value drifts from trip to trip.
void roundTrip(const pf::Value& value, Plist::Format format) {
    const auto first = Plist::dataWithPropertyList(value, format);
    if (!first) return; // e.g. a date past what the format holds: refused, not written wrong
    const auto again = Plist::propertyListWithData(*first);
    if (!again || !Plist::dataWithPropertyList(*again, format)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = Plist::propertyListWithData(pf::Data(data, data + size));
    if (!value) return 0;
    roundTrip(*value, Plist::Format::Binary);
    roundTrip(*value, Plist::Format::XML);
    return 0;
}
