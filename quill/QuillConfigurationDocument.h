#pragma once
// The checks a configuration document passes before the SDK applies it: it decides which radio
// values are written to pens and where diagnostic events go, so a document from the cache or
// the network is taken only when every key has its type and range, its lists their bounds, and
// the event service's base URL is https on the host the app names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace quill {

inline constexpr const char* kQuillConnectionsURLKey = "pellmark-connections";

class QuillConfigurationDocument final {
public:
    static constexpr std::size_t kMaxDocumentBytes = 256 * 1024;
    static constexpr std::size_t kMaxEntries = 64;
    static constexpr std::size_t kMaxListItems = 256;
    static constexpr std::size_t kMaxTextBytes = 2048;
    static constexpr double kMaxPointsPerInch = 1000.0;
    static constexpr double kMaxOffsetPoints = 100.0;
    static constexpr double kMaxBandLengthPoints = 10000.0;

    // Nothing when `document` may be applied; else what is wrong with it.
    static std::optional<std::string> fault(const pf::Value& document, const std::string& connectionsHost);
    // The document's version; 0 when it has none.
    static std::uint64_t version(const pf::Value& document);
};

}  // namespace quill
