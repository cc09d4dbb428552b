#pragma once
// What the JSON reader, the writer and their facade share: the error trace of the last
// operation and the nesting limit. An error names the error below it, so a failure deep in
// a document leaves one error per level it passed, innermost first.
// Each object is used by one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Error.h"

namespace trevlin {

class PJsonBase {
public:
    static constexpr const char* kErrorDomain = "org.quelvorn.JSON.ErrorDomain";
    enum ErrorCode : int {
        kUnsupported = 1,
        kBadNumber = 2,
        kParse = 3,
        kFragment = 4,
        kControlCharacter = 5,
        kBadUnicode = 6,
        kDepth = 7,
        kIllegalEscape = 8,
        kTrailingComma = 9,
        kGarbage = 10,
        kEndOfInput = 11,
    };
    static constexpr std::uint32_t kDefaultMaxDepth = 512;
    // Nesting never goes beyond this, whatever maxDepth says (0 included): reading and
    // writing recurse once per level and must not exhaust the stack (this many levels take
    // about 3 MiB under AddressSanitizer, far less without it).
    static constexpr std::uint32_t kDepthCeiling = 2048;

    virtual ~PJsonBase() = default;

    const std::vector<pf::Error>& errorTrace() const { return errorTrace_; }
    std::uint32_t maxDepth() const { return maxDepth_; }
    virtual void setMaxDepth(std::uint32_t maxDepth) { maxDepth_ = maxDepth; }

    // Pushes an error whose underlying error is the trace's last one.
    void addErrorWithCode(int code, const std::string& description);
    void clearErrorTrace() { errorTrace_.clear(); }

    // A key comes from the input or the caller and may be of any length; an error text, which
    // ends up in log lines, quotes this many bytes of it at most.
    static constexpr std::size_t kQuotedKeyLimit = 64;
    // The key for an error text: whole, or its start cut between characters and marked "...".
    static std::string quotedKey(std::string_view key);

protected:
    PJsonBase() = default;
    void setErrorTrace(std::vector<pf::Error> trace) { errorTrace_ = std::move(trace); }
    // Raises depth_; false (and the nesting error) beyond maxDepth or the ceiling.
    bool enterLevel();
    void leaveLevel() { --depth_; }

    std::uint32_t depth_ = 0;

private:
    std::vector<pf::Error> errorTrace_;
    std::uint32_t maxDepth_ = kDefaultMaxDepth;
};

// The trace as one text, innermost error first, for log lines: at most this many errors from
// each end, the number of those between them in their place.
constexpr std::size_t kDescribedTraceEnds = 8;
std::string describeErrorTrace(const std::vector<pf::Error>& trace);

} // namespace trevlin
