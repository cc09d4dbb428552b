#pragma once
// Reads a crash record back at the next launch, one line object at a time, into pf::Value
// dictionaries. Accepts the writer's dialect: objects, arrays, strings with JSON escapes,
// unsigned 64-bit decimals (held as their bit pattern in pf::Value's integer), true, false.
// It never fails hard: a damaged line gives what was parsed before the damage, end of input
// gives nothing; lineWasWhole() tells a line the writer ended from one cut short. Containers nested deeper than kMaxDepth and values past kMaxValues count as
// damage, and after the latter no further line is read. One reader per file, one thread.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace faultline {

class FLRecordReader final {
public:
    // Strings longer than this without a closing quote are refused.
    static constexpr std::size_t kMaxStringBytes = 10239;
    // Objects and arrays nest at most this deep, the line's own object included. The writer
    // nests 4 deep; the limit keeps a forged record from exhausting the stack.
    static constexpr int kMaxDepth = 32;
    // Values one reader makes, over all its lines. The writer's largest record holds under
    // 140000 (every thread at its frame limit, two each); one-digit numbers or empty
    // containers within the file cap would otherwise make two million, some 100 MB.
    static constexpr std::size_t kMaxValues = std::size_t{1} << 18;

    // Takes ownership of nothing: the descriptor stays the caller's.
    explicit FLRecordReader(int fd) : fd_(fd) {}

    // The next line's object; nothing at the end of input.
    std::optional<pf::Dictionary> readLine();
    // Whether the line readLine() last gave closed its object, as the writer ends every line.
    // A line a full disk or the process's end cut short never does: the end of input inside
    // it ends every container open there.
    bool lineWasWhole() const { return lineWhole_; }

private:
    void next();
    void skipWhiteSpace();
    // `closed`, when given, is set to whether the object ended with its "}".
    pf::Dictionary object(bool* closed = nullptr);
    std::optional<pf::Value> value();
    std::optional<std::string> string();
    bool literal(const char* word);
    bool escape(std::string& out);

    int fd_;
    int lookAhead_ = 0;  // 0: end of input
    int depth_ = 0;      // containers open around the look-ahead
    std::size_t valuesLeft_ = kMaxValues;
    bool exhausted_ = false;  // a value was refused past kMaxValues
    bool lineWhole_ = false;
    char buffer_[4096];
    std::size_t used_ = 0;
    std::size_t filled_ = 0;
};

} // namespace faultline
