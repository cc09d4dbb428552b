#pragma once
// The JSON reader: recursive descent over UTF-8 text into JsonValue. Lenient where the
// app's documents need it: a comma between array items or object members may be left out
// ("[1 2]" is two items) and vertical tab and form feed count as white space. Strict
// elsewhere: no trailing commas, no leading '+' or '0', no raw control characters, unicode
// escapes checked, and nesting limited by maxDepth. Every failure leaves an error trace.

#include <optional>
#include <string>
#include <string_view>

#include "Classes/JSON/JsonValue.h"
#include "Classes/JSON/PJsonBase.h"

namespace trevlin {

class PJsonParser final : public PJsonBase {
public:
    // A document: an object or an array; std::nullopt on failure (see errorTrace()).
    std::optional<JsonValue> objectWithString(std::string_view text);
    // Any one value (a fragment) filling the whole text.
    std::optional<JsonValue> fragmentWithString(std::string_view text);

private:
    bool atEnd() const { return c_ == end_; }
    void skipWhitespace();
    bool scanValue(JsonValue& out);
    bool scanRestOfArray(JsonValue& out);
    bool scanRestOfObject(JsonValue& out);
    bool scanStringValue(JsonValue& out);
    bool scanRestOfString(std::string& out);
    bool scanUnicodeEscape(std::string& out);
    bool scanHexQuad(char32_t& out);
    bool scanNumber(JsonValue& out);
    bool scanWord(std::string_view rest, const char* failure);

    const char* c_ = nullptr; // the current byte of the input
    const char* end_ = nullptr;
};

} // namespace trevlin
