#pragma once
// What the JSON reader produces and the writer consumes: null, a boolean, an exact decimal,
// a UTF-8 string, an array, or an object. A plain value type (copies are deep).
// Objects keep their members in insertion order; setting an existing key replaces its value
// in place, as a later duplicate key in a document replaces the earlier one.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Classes/JSON/JsonDecimal.h"

namespace trevlin {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

class JsonObject final {
public:
    using Member = std::pair<std::string, JsonValue>;

    JsonObject() = default;
    // Members set in the given order (a repeated key replaces the earlier value).
    JsonObject(std::initializer_list<Member> members);

    void set(std::string key, JsonValue value);
    // The member's value, or null when absent.
    const JsonValue* find(const std::string& key) const;

    // Defined below JsonValue: a member's type must be complete where they are compiled.
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    // Same members with equal values, in any order.
    bool operator==(const JsonObject& other) const;

private:
    std::vector<Member> members_;
    std::unordered_map<std::string, std::size_t> index_; // key → position in members_
};

class JsonValue final {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(int i) : v_(JsonDecimal(std::int64_t{i})) {}
    JsonValue(JsonDecimal d) : v_(std::move(d)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(JsonArray a) : v_(std::move(a)) {}
    JsonValue(JsonObject o) : v_(std::move(o)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    // Exact-type access: null when the value holds another type.
    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const JsonDecimal* asNumber() const { return std::get_if<JsonDecimal>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const JsonArray* asArray() const { return std::get_if<JsonArray>(&v_); }
    const JsonObject* asObject() const { return std::get_if<JsonObject>(&v_); }

    bool operator==(const JsonValue& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, JsonDecimal, std::string, JsonArray, JsonObject> v_;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const { return members_.begin(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const { return members_.end(); }

} // namespace trevlin
