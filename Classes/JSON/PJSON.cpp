/*
 * Passes each read or write to the parser or writer it owns and sends the result through finish.
 * On failure finish copies that component's trace into this object, then gives the last error, the
 * outermost one, to a caller who asked for it.
 */
#include "Classes/JSON/PJSON.h"

namespace trevlin {

template <typename T>
std::optional<T> PJSON::finish(std::optional<T> result, const PJsonBase& component, pf::Error* error) {
    if (!result) {
        setErrorTrace(component.errorTrace());
        if (error && !errorTrace().empty()) *error = errorTrace().back();
    }
    return result;
}

std::optional<std::string> PJSON::stringWithObject(const JsonValue& value, pf::Error* error) {
    return finish(jsonWriter_.stringWithObject(value), jsonWriter_, error);
}

std::optional<std::string> PJSON::stringWithFragment(const JsonValue& value, pf::Error* error) {
    return finish(jsonWriter_.stringWithFragment(value), jsonWriter_, error);
}

std::optional<JsonValue> PJSON::objectWithString(std::string_view text, pf::Error* error) {
    return finish(jsonParser_.objectWithString(text), jsonParser_, error);
}

std::optional<JsonValue> PJSON::fragmentWithString(std::string_view text, pf::Error* error) {
    return finish(jsonParser_.fragmentWithString(text), jsonParser_, error);
}

void PJSON::setMaxDepth(std::uint32_t maxDepth) {
    // The base keeps a copy of its own, which must not drift from the limit the two components
    // enforce.
    PJsonBase::setMaxDepth(maxDepth);
    jsonParser_.setMaxDepth(maxDepth);
    jsonWriter_.setMaxDepth(maxDepth);
}

} // namespace trevlin
