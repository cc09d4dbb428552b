#pragma once
// DesktopSim runs tools/desktop-sim, the desktop-server simulator, with a private log file and
// control socket in a temporary directory it removes again. The constructor returns once the
// simulator listens (or throws std::runtime_error); records then go out through the control
// socket, and what the simulator received comes back as fields. Records are vectors of byte
// strings (any bytes; nothing is escaped by the caller).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PeerWait.h"
#include "tests/support/SimControl.h"

namespace pf::test {

class DesktopSim final {
public:
    using Record = std::vector<std::string>;

    struct Options {
        std::optional<std::string> password;       // logins must carry it; none: any is taken
        std::string os = "MAC";                    // "MAC" or "WIN"
        int replyForm = 8;                         // 4, 6, 7 or 8 fields in the accepting reply
        std::string computerName = "desktop-sim";  // in the login reply and DNS-SD
        bool registerDnssd = false;                // register "_mobileremote._tcp" as computerName
        std::optional<std::string> refuse;         // refuse every login with this reason
        std::optional<std::string> scriptPath;     // run this script from the start
        std::vector<std::string> extraArgs;        // any further command-line options
    };

    // What the simulator received: transport "tcp", "udp" or "ble" (over the Bluetooth LE link,
    // when started with "--air PATH") with the record's fields, or
    // "tcp-file" with the file block's name and size.
    struct Item {
        std::string transport;
        Record fields;
        bool operator==(const Item&) const = default;
    };

    explicit DesktopSim(const Options& options);
    DesktopSim();
    ~DesktopSim();
    DesktopSim(const DesktopSim&) = delete;
    DesktopSim& operator=(const DesktopSim&) = delete;

    std::uint16_t tcpPort() const { return tcpPort_; }
    std::uint16_t udpPort() const { return static_cast<std::uint16_t>(tcpPort_ + 1); }

    // Sends a record or a file block on the newest TCP connection; throws when there is none.
    void send(const Record& fields);
    void sendFile(const std::string& name, const std::string& bytes);
    // Resets the TCP connections (RST), or closes them in order (pending bytes, then FIN).
    void drop();
    void close();

    // Patterns are field lists in which "*" matches any one field and a last "..." any
    // remaining fields; a first "@tcp", "@udp" or "@ble" limits the transport.
    //
    // The first record matching `pattern` that came after the one the previous waitFor
    // matched, so that successive calls follow the order of arrival; nothing on time-out.
    std::optional<Record> waitFor(const Record& pattern,
                                  std::chrono::milliseconds timeout = kPeerWait);
    // Whether any record received so far matches.
    bool hasReceived(const Record& pattern);
    // Everything received so far, in order.
    std::vector<Item> received();

    // One line of the control language; returns the answer's data lines; throws
    // std::runtime_error with the simulator's message on an "error" answer.
    std::vector<std::string> command(const std::string& line,
                                     std::chrono::milliseconds timeout = kPeerWait);
    // A computer with `count` applications: their list (App0, App1, ...), then their icons,
    // small pictures sent `perCommand` to a record.
    void sendApplications(int count, int perCommand = 500, std::chrono::milliseconds timeout = kPeerWait);
    // A control-language word standing for exactly these bytes.
    static std::string quote(const std::string& bytes);
    // The simulator program, for tests that run it with arguments of their own.
    static std::string programPath();

    // The log as written so far (format in `desktop-sim --help`).
    std::string log() const;
    // Asks the simulator to quit and returns its exit status; nothing if it did not end in time.
    std::optional<int> quit(std::chrono::milliseconds timeout = kPeerWait);
    // The exit status once the simulator ends by itself (a failed script ends it with 1).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    // Ends the child and removes the temporary directory; safe to call twice.
    void release();

    std::string dir_;
    std::unique_ptr<ChildProcess> child_;
    SimControl control_;
    std::uint16_t tcpPort_ = 0;
};

} // namespace pf::test
