#pragma once
// The trevlin command line: where the app keeps its files, which server it talks to, whether
// it uses its Bluetooth LE link (on which air), and where its script comes from. parse() never exits; the caller prints usage() or the error.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trevlin::host {

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const ServerAddress&) const = default;
};

// How the app uses its Bluetooth LE link to the computer.
enum class BluetoothRole { Primary, Side };

struct HostOptions {
    std::optional<std::string> home;
    std::optional<ServerAddress> server;
    std::optional<std::string> scriptPath;  // none: commands come on standard input
    bool usb = false;                       // start the USB channel (as the settings screen's switch)
    std::optional<std::uint16_t> usbPort;   // the device port it listens on; none: the app's own
    std::optional<std::string> air;         // the simulated radio's air (else $TREVLIN_AIR)
    std::optional<std::string> penControl;  // a simulated pen's control socket
    std::optional<BluetoothRole> bluetooth; // none: the link starts only when the app asks
    std::optional<ServerAddress> wakeTo;    // wake-on-LAN packets go here; none: the broadcast
    std::optional<std::string> crashLog;    // print this crash log as text and exit
    std::optional<std::string> analyticsServer;  // written into the home's Info keys
    std::optional<std::string> reportingServer;  // written into the home's Info keys
    std::optional<std::string> caFile;           // written into the home's trust anchors
    bool help = false;

    struct Parsed;
    // argv[0] is the program name.
    static Parsed parse(const std::vector<std::string>& argv);
    // "HOST:PORT", "[IPv6]:PORT"; port 1-65535. Else why not, in a few words.
    static std::variant<ServerAddress, std::string> parseServer(const std::string& text);
    static std::string usage();
    // The commands a script or a session can give (the help command prints it).
    static const char* commandHelp();
};

struct HostOptions::Parsed {
    HostOptions options;
    std::string error;  // empty when the line was understood
};

} // namespace trevlin::host
