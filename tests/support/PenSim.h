#pragma once
// PenSim runs tools/pen-sim, a simulated Bluetooth LE pen, on a test's air with a private log
// file and control socket in a temporary directory it removes again. The constructor returns
// once the pen has joined the air (or throws std::runtime_error); the pen is then driven
// through the control language (`pen-sim --help`), and every frame it received comes back as
// fields: KIND, the sender's address, then the payload items (any bytes).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PeerWait.h"
#include "tests/support/SimControl.h"

namespace pf::test {

class PenSim final {
public:
    using Frame = std::vector<std::string>;

    struct Options {
        std::string airPath;
        std::string kind = "generic";
        std::optional<std::string> address;  // the pen's identifier; none: a new one
        std::optional<std::string> name;     // none: the kind's
        double advertisingInterval = 0.05;   // seconds; short, so that scans find it soon
        double supervisionTimeout = 2.0;     // seconds out of range before it drops a central
        bool silent = false;                 // start without advertising
        std::optional<std::string> scriptPath;
    };

    explicit PenSim(const Options& options);
    ~PenSim();
    PenSim(const PenSim&) = delete;
    PenSim& operator=(const PenSim&) = delete;

    // The pen's address on the air: the identifier a central sees.
    const std::string& address() const { return address_; }

    // One line of the control language; its data lines. Throws std::runtime_error with the
    // simulator's message on an "error" answer.
    std::vector<std::string> command(const std::string& line,
                                     std::chrono::milliseconds timeout = kPeerWait);
    // `verb` and its words, each quoted so that it stands for exactly its bytes.
    std::vector<std::string> command(const std::string& verb, const std::vector<std::string>& words);

    // Patterns are KIND and payload items; "*" matches any one item, a last "..." the rest.
    // The first frame matching `pattern` after the one the previous waitFor matched; nothing
    // on time-out.
    std::optional<Frame> waitFor(const std::vector<std::string>& pattern,
                                 std::chrono::milliseconds timeout = kPeerWait);
    std::vector<Frame> received(const std::vector<std::string>& pattern);

    // The simulator program, for tests that run it with arguments of their own.
    static std::string programPath();

    // The log as written so far (format in `pen-sim --help`).
    std::string log() const;
    // The exit status once the simulator ends (a failed script ends it with 1).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    void release();

    std::string dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> child_;
    SimControl control_;
};

} // namespace pf::test
