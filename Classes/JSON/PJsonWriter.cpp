/*
 * Writes a JsonValue as text by appending to one string that is handed down through the recursion.
 * appendValue chooses by type, and arrays and objects call it again for their contents, with
 * depth_ serving both the nesting limit and the indentation. A false result stops the whole write,
 * and the text built so far is dropped.
 */
#include "Classes/JSON/PJsonWriter.h"

#include <algorithm>

#include "platform/values/Text.h"

namespace trevlin {

std::optional<std::string> PJsonWriter::stringWithObject(const JsonValue& value) {
    if (!value.asObject() && !value.asArray()) {
        // This path never reaches stringWithFragment, so it has to clear the previous operation's
        // trace itself.
        clearErrorTrace();
        addErrorWithCode(kFragment, "Not valid type for JSON");
        return std::nullopt;
    }
    return stringWithFragment(value);
}

std::optional<std::string> PJsonWriter::stringWithFragment(const JsonValue& value) {
    clearErrorTrace();
    // A failed write leaves the depth raised, which would indent the next one too far and use up
    // its nesting limit.
    depth_ = 0;
    std::string out;
    out.reserve(128);
    if (!appendValue(value, out)) return std::nullopt;
    return out;
}

bool PJsonWriter::appendValue(const JsonValue& value, std::string& out) {
    switch (value.type()) {
    case JsonValue::Type::Null: out += "null"; return true;
    case JsonValue::Type::Bool: out += *value.asBool() ? "true" : "false"; return true;
    case JsonValue::Type::Number: out += value.asNumber()->text(); return true;
    case JsonValue::Type::String: return appendString(*value.asString(), out);
    case JsonValue::Type::Array: return appendArray(*value.asArray(), out);
    case JsonValue::Type::Object: return appendObject(*value.asObject(), out);
    }
    return false;
}

void PJsonWriter::appendIndentation(std::string& out) const {
    out += '\n';
    // Two spaces a level, so an item at depth 2 starts after four.
    out.append(2 * static_cast<std::size_t>(depth_), ' ');
}

bool PJsonWriter::appendArray(const JsonArray& array, std::string& out) {
    if (!enterLevel()) return false;
    out += '[';
    bool first = true;
    for (const JsonValue& item : array) {
        if (!first) out += ',';
        first = false;
        if (humanReadable_) appendIndentation(out);
        // Arrays add no error of their own; in the trace, only objects name the path to a failure.
        if (!appendValue(item, out)) return false;
    }
    // Leaving the level before the last indentation puts the closing bracket one step left of the
    // items. An empty array stays "[]".
    leaveLevel();
    if (humanReadable_ && !array.empty()) appendIndentation(out);
    out += ']';
    return true;
}

bool PJsonWriter::appendObject(const JsonObject& object, std::string& out) {
    if (!enterLevel()) return false;
    // Sorting pointers leaves the caller's object in its own order and copies no members.
    std::vector<const JsonObject::Member*> members;
    members.reserve(object.size());
    for (const JsonObject::Member& m : object) members.push_back(&m);
    if (sortKeys_) {
        // Keys compare byte by byte, so "B" comes before "a".
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    out += '{';
    bool first = true;
    for (const JsonObject::Member* m : members) {
        if (!first) out += ',';
        first = false;
        if (humanReadable_) appendIndentation(out);
        // Checked before the key is written, so the appendString call below cannot fail and its
        // result can be ignored.
        if (!pf::isValidUtf8(m->first)) {
            addErrorWithCode(kUnsupported, "JSON object key must be string");
            return false;
        }
        appendString(m->first, out);
        out += humanReadable_ ? " : " : ":";
        if (!appendValue(m->second, out)) {
            // Each enclosing object adds one such error, so the trace lists the keys from the
            // innermost outwards.
            addErrorWithCode(kUnsupported, "Unsupported value for key " + quotedKey(m->first) + " in object");
            return false;
        }
    }
    leaveLevel();
    if (humanReadable_ && !object.empty()) appendIndentation(out);
    out += '}';
    return true;
}

bool PJsonWriter::appendString(const std::string& text, std::string& out) {
    // Bytes that are no text have no JSON form.
    if (!pf::isValidUtf8(text)) {
        addErrorWithCode(kUnsupported, "JSON serialisation not supported for text that is not UTF-8");
        return false;
    }
    out += '"';
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below.
        auto u = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20) {
                out += pf::formatC("\\u%04x", u);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return true;
}

} // namespace trevlin
