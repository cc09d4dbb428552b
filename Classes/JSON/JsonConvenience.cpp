/*
 * Turns JSON values into text and back, with a fresh writer or reader for each call. The result
 * passes through logged, which returns it unchanged and logs the component's trace when there is
 * no value. No setting or error carries over between calls.
 */
#include "Classes/JSON/JsonConvenience.h"

#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

template <typename T>
std::optional<T> logged(std::optional<T> result, const PJsonBase& component, const char* name) {
    if (!result) {
        pf::logf(pf::LogLevel::Warning, "-%s failed. Error trace is: %s", name,
                 describeErrorTrace(component.errorTrace()).c_str());
    }
    return result;
}

} // namespace

std::optional<std::string> JSONRepresentation(const JsonValue& value) {
    PJsonWriter writer;
    // The operation runs as an argument, so the trace is complete before logged reads it through
    // the reference.
    return logged(writer.stringWithObject(value), writer, "JSONRepresentation");
}

std::optional<std::string> JSONFragment(const JsonValue& value) {
    PJsonWriter writer;
    return logged(writer.stringWithFragment(value), writer, "JSONFragment");
}

std::optional<JsonValue> JSONValue(std::string_view text) {
    PJsonParser parser;
    return logged(parser.objectWithString(text), parser, "JSONValue");
}

std::optional<JsonValue> JSONFragmentValue(std::string_view text) {
    PJsonParser parser;
    return logged(parser.fragmentWithString(text), parser, "JSONFragmentValue");
}

} // namespace trevlin
