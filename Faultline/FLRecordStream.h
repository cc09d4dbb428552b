#pragma once
// The crash record's writer: JSON lines written straight to a file descriptor from a signal
// handler, so it never allocates, locks or formats through a library. Every string, keys
// included, is escaped as JSON asks (quote, backslash, control characters; bytes that are not
// UTF-8 become U+FFFD) through a fixed stack buffer, so any text keeps the line readable.
// Numbers are unsigned 64-bit decimals. Objects and arrays keep no stack, only a depth and
// the comma flag; a closed container, empty or not, counts as a value of its parent. Bytes
// gather in a buffer of the stream's and go out a line at a time (or a buffer at a time, for
// longer lines), so a record costs a write per line, and a crash while writing keeps the lines
// before. A write cut short by a signal goes on with the rest; write errors are ignored: the
// line count check at the next launch decides.
// One stream per file, used by one thread.

#include <cstdint>

namespace faultline {

class FLRecordStream final {
public:
    explicit FLRecordStream(int fd) : fd_(fd) {}
    ~FLRecordStream() { flush(); }
    FLRecordStream(const FLRecordStream&) = delete;
    FLRecordStream& operator=(const FLRecordStream&) = delete;

    void openObject();
    void openArray();
    void key(const char* name);
    void closeObject();
    void closeArray();
    // Closes the line's outer object and ends the line.
    void endLine();
    // A line's start: an object holding the key `name`.
    void sectionStart(const char* name);

    // A missing string is written as "(null)".
    void stringMember(const char* name, const char* value);
    void numberMember(const char* name, std::uint64_t value);
    // True only for exactly 1, as the context stores flags in bytes.
    void boolMember(const char* name, unsigned value);
    void stringElement(const char* value);

    int depth() const { return depth_; }

private:
    void put(const char* bytes, unsigned length);
    void flush();
    void comma();
    void close(char bracket);
    void quoted(const char* text);
    void number(std::uint64_t value);

    int fd_;
    bool comma_ = false;
    int depth_ = 0;
    unsigned used_ = 0;
    char buffer_[4096];
};

} // namespace faultline
