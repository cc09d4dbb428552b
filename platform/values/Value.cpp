/*
 * Lenient reads of a property-list value. The conversions try the held types in turn and end at
 * the caller's fallback; the lookups answer one shared nil on a miss, so they can be chained
 * through absent keys.
 */
#include "platform/values/Value.h"

#include <cmath>
#include <limits>

#include "platform/values/Text.h"

namespace pf {
namespace {
const Value kNil;
}

std::int64_t Value::integerValue(std::int64_t fallback) const {
    if (auto i = asInteger()) return *i;
    if (auto d = asReal()) {
        // Casting a real outside the integer range is undefined: saturate, and read NaN as 0.
        if (std::isnan(*d)) return 0;
        // As a double this literal rounds up to 2^63, one more than the largest integer, so >=
        // also stops the first value that would not fit.
        if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    if (auto b = asBool()) return *b ? 1 : 0;
    return fallback;
}

double Value::realValue(double fallback) const {
    if (auto d = asReal()) return *d;
    if (auto i = asInteger()) return static_cast<double>(*i);
    if (auto b = asBool()) return *b ? 1.0 : 0.0;
    return fallback;
}

bool Value::boolValue(bool fallback) const {
    if (auto b = asBool()) return *b;
    if (auto i = asInteger()) return *i != 0;
    // Nothing is truncated here: 0.5 is true, although integerValue gives 0 for it.
    if (auto d = asReal()) return *d != 0;
    if (auto s = asString()) return textBoolValue(*s);
    return fallback;
}

const Value& Value::operator[](const std::string& key) const {
    if (auto d = asDictionary()) {
        if (auto it = d->find(key); it != d->end()) return it->second;
    }
    return kNil;
}

const Value& Value::at(std::size_t index) const {
    if (auto a = asArray(); a && index < a->size()) return (*a)[index];
    return kNil;
}

} // namespace pf
