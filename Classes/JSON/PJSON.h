#pragma once
// One reader and one writer behind a single face, for callers that read and write with the
// same settings. After a failure its own errorTrace() is a copy of the failing component's.
// Used by one thread at a time.

#include <optional>
#include <string>
#include <string_view>

#include "Classes/JSON/PJsonBase.h"
#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"

namespace trevlin {

class PJSON final : public PJsonBase {
public:
    // Each form stores the trace's last error in `error` (when given) on failure.
    std::optional<std::string> stringWithObject(const JsonValue& value, pf::Error* error = nullptr);
    std::optional<std::string> stringWithFragment(const JsonValue& value, pf::Error* error = nullptr);
    std::optional<JsonValue> objectWithString(std::string_view text, pf::Error* error = nullptr);
    std::optional<JsonValue> fragmentWithString(std::string_view text, pf::Error* error = nullptr);

    // The reader's limit; setting it sets both components'.
    std::uint32_t maxDepth() const { return jsonParser_.maxDepth(); }
    void setMaxDepth(std::uint32_t maxDepth) override;
    bool humanReadable() const { return jsonWriter_.humanReadable(); }
    void setHumanReadable(bool humanReadable) { jsonWriter_.setHumanReadable(humanReadable); }
    bool sortKeys() const { return jsonWriter_.sortKeys(); }
    void setSortKeys(bool sortKeys) { jsonWriter_.setSortKeys(sortKeys); }

private:
    template <typename T>
    std::optional<T> finish(std::optional<T> result, const PJsonBase& component, pf::Error* error);

    PJsonParser jsonParser_;
    PJsonWriter jsonWriter_;
};

} // namespace trevlin
