#pragma once
// Property lists in Apple's binary ("bplist00") and XML formats, read and written through
// libplist. Stateless; every call is independent and thread-safe.
//
// Limits of the formats as libplist 2.2 handles them: dates keep microseconds in binary and
// whole seconds in XML, and must lie within 32-bit seconds of 2001-01-01 (1933 to 2069); a
// date in the last second before 2001 reads back without its sign. Strings and keys must be
// UTF-8 without NUL. A nil Value has no property-list form and is refused wherever it occurs.
// An integer past 64 bits, or an XML one that is not a number, makes the document malformed;
// one above the signed 64-bit range reads as its top in either format.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/values/Data.h"
#include "platform/values/Error.h"
#include "platform/values/Value.h"

namespace pf {

class Plist final {
public:
    Plist() = delete;

    enum class Format { XML, Binary };

    static constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr int kReadCorruptError = 3840;
    static constexpr int kWriteInvalidError = 3851;
    // Arrays and dictionaries nest at most this deep, both ways; a flat array is 1 deep.
    // Deeper input is refused before libplist parses it, since it recurses once per level.
    static constexpr std::size_t kMaxNesting = 512;
    // The latest date both formats hold, in seconds since 2001-01-01.
    static constexpr double kLatestDate = std::numeric_limits<std::int32_t>::max();

    // The encoded property list, or nothing with a kWriteInvalidError error naming what could
    // not be written.
    static std::optional<Data> dataWithPropertyList(const Value& value, Format format, Error* error = nullptr);
    // Whether dataWithPropertyList would take `value`, found without encoding it; the same error.
    static bool isPropertyList(const Value& value, Error* error = nullptr);
    // Reads either format, detected from the bytes, and reports it through `format`.
    // Malformed input gives nothing and a kReadCorruptError error.
    static std::optional<Value> propertyListWithData(const Data& data, Format* format = nullptr,
                                                     Error* error = nullptr);
};

} // namespace pf
