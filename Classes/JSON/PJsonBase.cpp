#include "Classes/JSON/PJsonBase.h"

#include <memory>

namespace trevlin {

void PJsonBase::addErrorWithCode(int code, const std::string& description) {
    std::shared_ptr<const pf::Error> below;
    if (!errorTrace_.empty()) below = std::make_shared<const pf::Error>(errorTrace_.back());
    errorTrace_.emplace_back(kErrorDomain, code,
                             pf::Error::UserInfo{{pf::Error::kLocalizedDescriptionKey, description}}, below);
}

std::string PJsonBase::quotedKey(std::string_view key) {
    if (key.size() <= kQuotedKeyLimit) return std::string(key);
    std::size_t cut = kQuotedKeyLimit;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    return std::string(key.substr(0, cut)) + "...";
}

bool PJsonBase::enterLevel() {
    ++depth_;
    bool overLimit = maxDepth_ != 0 && depth_ > maxDepth_;
    if (overLimit || depth_ > kDepthCeiling) {
        addErrorWithCode(kDepth, "Nested too deep");
        return false;
    }
    return true;
}

std::string describeErrorTrace(const std::vector<pf::Error>& trace) {
    // A failure deep in a document leaves an error per level, and a log line is no place for
    // thousands: the innermost ones say what went wrong, the outermost where.
    constexpr std::size_t kEnds = kDescribedTraceEnds;
    const std::size_t left = trace.size() > 2 * kEnds ? trace.size() - 2 * kEnds : 0;
    std::string out = "(";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (left && i == kEnds) {
            out += ", ... " + std::to_string(left) + " more ...";
            i += left - 1;
            continue;
        }
        if (i) out += ", ";
        out += "code " + std::to_string(trace[i].code()) + ": " + trace[i].localizedDescription();
    }
    return out + ")";
}

} // namespace trevlin
