#pragma once
// A property-list value: nil, bool, integer, real, string, data, date, array or dictionary.
// A plain value type (copies are deep); what settings, notifications and stored files carry.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/values/Data.h"

namespace pf {

class Value;
using Array = std::vector<Value>;
// Keys sorted, as property lists write them.
using Dictionary = std::map<std::string, Value>;

// A point in time as seconds since 2001-01-01 00:00:00 UTC, as property lists store dates.
struct Date {
    double sinceReferenceDate = 0;
    static constexpr double kReferenceDateSince1970 = 978307200.0;
    static Date fromUnixTime(double secondsSince1970) { return {secondsSince1970 - kReferenceDateSince1970}; }
    double unixTime() const { return sinceReferenceDate + kReferenceDateSince1970; }
    bool operator==(const Date&) const = default;
};

class Value final {
public:
    enum class Type { Nil, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned i) : v_(std::int64_t{i}) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(pf::Data d) : v_(std::move(d)) {}
    Value(pf::Date d) : v_(d) {}
    Value(pf::Array a) : v_(std::move(a)) {}
    Value(pf::Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }

    // Exact-type access: null when the value holds another type.
    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
    const double* asReal() const { return std::get_if<double>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const pf::Data* asData() const { return std::get_if<pf::Data>(&v_); }
    const pf::Date* asDate() const { return std::get_if<pf::Date>(&v_); }
    const pf::Array* asArray() const { return std::get_if<pf::Array>(&v_); }
    const pf::Dictionary* asDictionary() const { return std::get_if<pf::Dictionary>(&v_); }
    pf::Array* asArray() { return std::get_if<pf::Array>(&v_); }
    pf::Dictionary* asDictionary() { return std::get_if<pf::Dictionary>(&v_); }

    // Numbers as the platform's number objects answer them: bools, integers and reals
    // convert between each other; boolValue reads text as textBoolValue does, as the
    // platform's text objects answer it; anything else answers the fallback.
    std::int64_t integerValue(std::int64_t fallback = 0) const;
    double realValue(double fallback = 0) const;
    bool boolValue(bool fallback = false) const;

    // Dictionary lookup; nil when this is no dictionary or the key is absent.
    const Value& operator[](const std::string& key) const;
    // Array element; nil when this is no array or the index is out of range.
    const Value& at(std::size_t index) const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, pf::Data, pf::Date,
                 pf::Array, pf::Dictionary>
        v_;
};

} // namespace pf
