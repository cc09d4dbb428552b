#pragma once
// The JSON writer: JsonValue to text, compact or human-readable (a line feed and two spaces
// per level, " : " between key and value), object keys in insertion order or sorted.
// Strings are written as UTF-8 with only '"', '\\' and control characters escaped.
// Nesting is limited by maxDepth as in the reader. Every failure leaves an error trace.

#include <optional>
#include <string>

#include "Classes/JSON/JsonValue.h"
#include "Classes/JSON/PJsonBase.h"

namespace trevlin {

class PJsonWriter final : public PJsonBase {
public:
    // A document (an object or an array) as text; std::nullopt on failure.
    std::optional<std::string> stringWithObject(const JsonValue& value);
    // Any value as text.
    std::optional<std::string> stringWithFragment(const JsonValue& value);

    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool sortKeys) { sortKeys_ = sortKeys; }
    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool humanReadable) { humanReadable_ = humanReadable; }

private:
    bool appendValue(const JsonValue& value, std::string& out);
    bool appendArray(const JsonArray& array, std::string& out);
    bool appendObject(const JsonObject& object, std::string& out);
    bool appendString(const std::string& text, std::string& out);
    void appendIndentation(std::string& out) const;

    bool sortKeys_ = false;
    bool humanReadable_ = false;
};

} // namespace trevlin
