#pragma once
// The client end of a simulator's control socket (tools/desktop-sim, tools/pen-sim): one line
// per command, answered with "= DATA" lines and then "ok" or "error MESSAGE". Words that stand
// for bytes are written with quote(); answered fields come back through fields().

#include <chrono>
#include <string>
#include <vector>

namespace pf::test {

class SimControl final {
public:
    SimControl() = default;
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // False, with errno set, when nothing listens at `path`.
    bool connect(const std::string& path);
    bool connected() const { return fd_ >= 0; }
    void close();

    // The answer's data lines; throws std::runtime_error naming `who` with the simulator's
    // message on an "error" answer, or when no answer comes in time.
    std::vector<std::string> command(const std::string& who, const std::string& line,
                                     std::chrono::milliseconds timeout);
    // A control-language word standing for exactly these bytes.
    static std::string quote(const std::string& bytes);
    // `verb` followed by each word quoted.
    static std::string line(const std::string& verb, const std::vector<std::string>& words);
    // The tab-separated fields of an answered line, \xHH read back as bytes.
    static std::vector<std::string> fields(const std::string& line);

private:
    int fd_ = -1;
    std::string buffer_;
};

} // namespace pf::test
