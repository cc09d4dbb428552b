/*
 * Feeds argument lists to HostOptions::parse and checks what comes back: an error text and an
 * options object. Most tests are tables whose rows are run through one loop, with the program name
 * "trevlin" put in front of the arguments. A row that expects a refusal checks only the error text
 * and skips the option values; an accepted row requires an empty error before its values are
 * compared. The refusals are matched on their wording, so changing a message in the parser means
 * changing the rows here.
 */
#include <gtest/gtest.h>

#include "apps/trevlin/host/HostOptions.h"

namespace trevlin::host {
namespace {

// One command line and its expected outcome. A field left as {} means the option must stay unset,
// but in a row with an error these fields are not compared.
struct Case {
    std::vector<std::string> args;
    std::optional<std::string> home;
    std::optional<ServerAddress> server;
    std::optional<std::string> script;
    std::string error;  // a fragment of the expected error; empty: accepted
};

TEST(HostOptions, ParsesTheCommandLine) {
    // Digits that form too large a number count as out of range, even 99999999999999999999, which
    // does not fit in 64 bits, while "80x" and "-1" are not numbers at all. The brackets around an
    // IPv6 address are dropped from the stored host: "[::1]:65535" gives host "::1" and port
    // 65535.
    const std::vector<Case> cases = {
        {{}, {}, {}, {}, ""},
        {{"--home", "/tmp/h", "--server", "127.0.0.1:9099", "--script", "demo"},
         "/tmp/h", ServerAddress{"127.0.0.1", 9099}, "demo", ""},
        {{"--home=/tmp/h", "--server=desk.local:1"}, "/tmp/h", ServerAddress{"desk.local", 1}, {}, ""},
        {{"--server", "[::1]:65535"}, {}, ServerAddress{"::1", 65535}, {}, ""},
        {{"--server", "desk"}, {}, {}, {}, "--server: wants HOST:PORT, got: desk"},
        {{"--server", "desk:0"}, {}, {}, {}, "--server: the port is out of range (1-65535), got: desk:0"},
        {{"--server", "nohost:99999"}, {}, {}, {}, "--server: the port is out of range (1-65535)"},
        {{"--server", "desk:99999999999999999999"}, {}, {}, {}, "--server: the port is out of range (1-65535)"},
        {{"--server", "desk:80x"}, {}, {}, {}, "--server: the port is not a number"},
        {{"--server", "desk:-1"}, {}, {}, {}, "--server: the port is not a number"},
        {{"--server", "::1:80"}, {}, {}, {}, "--server: an IPv6 address goes in brackets"},
        {{"--server", "[::1:80"}, {}, {}, {}, "--server: wants [IPv6]:PORT"},
        {{"--server", ":80"}, {}, {}, {}, "--server: the host is missing"},
        {{"--server", ":"}, {}, {}, {}, "--server: the host is missing"},
        {{"--server", "desk:"}, {}, {}, {}, "--server: the port is missing"},
        {{"--home"}, {}, {}, {}, "--home needs a value"},
        {{"--script="}, {}, {}, {}, "--script needs a value"},
        {{"--verbose"}, {}, {}, {}, "unknown option: --verbose"},
        {{"demo.script"}, {}, {}, {}, "unknown option: demo.script"},
        {{"--usb-port", "0"}, {}, {}, {}, "--usb-port wants a port"},
        {{"--usb-port", "70000"}, {}, {}, {}, "--usb-port wants a port"},
        {{"--usb-port"}, {}, {}, {}, "--usb-port needs a value"},
        // A value left out does not take the option after it.
        {{"--home", "--usb"}, {}, {}, {}, "--home needs a value"},
        {{"--script", "--server=desk:1"}, {}, {}, {}, "--script needs a value"},
        {{"--server", "-h"}, {}, {}, {}, "--server needs a value"},
        {{"--home=--usb", "--script", "-"}, "--usb", {}, "-", ""},
    };
    for (const auto& c : cases) {
        // The program name takes the first place, as in main's argv; the row with no arguments
        // therefore parses a list of one.
        std::vector<std::string> argv{"trevlin"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto parsed = HostOptions::parse(argv);
        const std::string label = testing::PrintToString(c.args);
        // The empty case must be told apart first: find("") succeeds in any string, so an accepted
        // row would otherwise pass whatever the error said.
        if (!c.error.empty()) {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << label << " -> " << parsed.error;
            continue;
        }
        EXPECT_EQ(parsed.error, "") << label;
        EXPECT_EQ(parsed.options.home, c.home) << label;
        EXPECT_EQ(parsed.options.server, c.server) << label;
        EXPECT_EQ(parsed.options.scriptPath, c.script) << label;
        EXPECT_FALSE(parsed.options.help) << label;
        // This also covers the row "--home=--usb": after an equals sign the text is the value of
        // --home, and must not switch the USB channel on as well.
        EXPECT_FALSE(parsed.options.usb) << label;
    }
}

// A report server's URL is kept in the home for later runs: one that no report can reach is
// refused at once, not found out at every report.
TEST(HostOptions, ReportServersWantAnHttpURLWithAHost) {
    const struct {
        const char* option;
        const char* url;
        const char* error;  // empty: accepted
    } cases[] = {
        {"--analytics-server", "https://127.0.0.1:8443/report", ""},
        {"--analytics-server", "HTTP://reports.example", ""},
        {"--analytics-server", "reports.example/report", ""},
        {"--reporting-server", "https://user@reports.example:8443/", ""},
        {"--analytics-server", "ftp://reports.example/", "--analytics-server: wants http:// or https://, got: ftp"},
        {"--reporting-server", "file:///tmp/x", "--reporting-server: wants http:// or https://, got: file"},
        {"--reporting-server", "reports.example/", "--reporting-server: wants http:// or https:// and a host"},
        {"--analytics-server", "https:///report", "--analytics-server: the host is missing"},
        {"--reporting-server", "https://:8443/", "--reporting-server: the host is missing"},
        {"--analytics-server", "/report", "--analytics-server: the host is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.url);
        const auto parsed = HostOptions::parse({"trevlin", c.option, c.url});
        if (*c.error) {
            // rfind with position 0 can match only at the start, so the message has to begin with
            // this text, which names the option at fault.
            EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
            continue;
        }
        EXPECT_EQ(parsed.error, "");
        const auto& kept = std::string(c.option) == "--analytics-server" ? parsed.options.analyticsServer
                                                                        : parsed.options.reportingServer;
        EXPECT_EQ(kept, c.url);
    }
}

TEST(HostOptions, TheWakeOnLanDestination) {
    // Without the option the destination stays unset rather than getting a default address. The
    // values follow the HOST:PORT form of --server, brackets included.
    const std::vector<std::pair<std::vector<std::string>, std::optional<ServerAddress>>> accepted = {
        {{}, std::nullopt},
        {{"--wake-to", "127.0.0.1:60001"}, ServerAddress{"127.0.0.1", 60001}},
        {{"--wake-to=[::1]:9"}, ServerAddress{"::1", 9}},
    };
    for (const auto& [args, wakeTo] : accepted) {
        std::vector<std::string> argv{"trevlin"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto parsed = HostOptions::parse(argv);
        EXPECT_EQ(parsed.error, "") << testing::PrintToString(args);
        EXPECT_EQ(parsed.options.wakeTo, wakeTo) << testing::PrintToString(args);
    }
    // A missing port, port 0 and an empty value are refused for different reasons, so only the
    // option's name at the start of the message is checked.
    for (const char* bad : {"127.0.0.1", "host:0", ""}) {
        const auto parsed = HostOptions::parse({"trevlin", "--wake-to", bad});
        EXPECT_EQ(parsed.error.rfind("--wake-to", 0), 0u) << bad << " -> " << parsed.error;
    }
}

TEST(HostOptions, TheUSBChannelAndItsPort) {
    const auto plain = HostOptions::parse({"trevlin", "--usb"});
    EXPECT_EQ(plain.error, "");
    EXPECT_TRUE(plain.options.usb);
    // An unset port is how the options say that none was chosen; no default number is filled in
    // here.
    EXPECT_EQ(plain.options.usbPort, std::nullopt) << "the app's own device port";
    // --usb is left out on purpose, and --server follows to show that parsing goes on after the
    // port.
    const auto ported = HostOptions::parse({"trevlin", "--usb-port=3000", "--server", "a:1"});
    EXPECT_EQ(ported.error, "");
    EXPECT_TRUE(ported.options.usb) << "a port implies the channel";
    EXPECT_EQ(ported.options.usbPort, 3000);
}

TEST(HostOptions, ParsesTheBluetoothLinkAndItsAir) {
    struct BluetoothCase {
        std::vector<std::string> args;
        std::optional<BluetoothRole> role;
        std::optional<std::string> air;
        std::string error;
    };
    // The role and the air path are independent: either may be given without the other, and the
    // missing one stays unset.
    const std::vector<BluetoothCase> cases = {
        {{"--bluetooth", "primary", "--air", "/tmp/air"}, BluetoothRole::Primary, "/tmp/air", ""},
        {{"--bluetooth=side"}, BluetoothRole::Side, {}, ""},
        {{"--air=/run/air"}, {}, "/run/air", ""},
        {{"--bluetooth", "both"}, {}, {}, "--bluetooth wants primary or side"},
        {{"--bluetooth"}, {}, {}, "--bluetooth needs a value"},
        {{"--air="}, {}, {}, "--air needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"trevlin"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto parsed = HostOptions::parse(argv);
        const std::string label = testing::PrintToString(c.args);
        if (!c.error.empty()) {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << label << " -> " << parsed.error;
            continue;
        }
        EXPECT_EQ(parsed.error, "") << label;
        EXPECT_EQ(parsed.options.bluetooth, c.role) << label;
        EXPECT_EQ(parsed.options.air, c.air) << label;
    }
}

TEST(HostOptions, HelpWinsWhereverItStands) {
    // Here -h follows a complete "--server a:1". Directly after --server it would stand in the
    // value's place, which ParsesTheCommandLine expects to be refused as a missing value.
    EXPECT_TRUE(HostOptions::parse({"trevlin", "--server", "a:1", "-h"}).options.help);
    EXPECT_TRUE(HostOptions::parse({"trevlin", "--help"}).options.help);
}

} // namespace
} // namespace trevlin::host
