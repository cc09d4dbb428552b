/*
 * Pins down the SDK's helpers one by one: the debug log with its switches and timestamps, the
 * error builder, the help link, and the byte layout of storage commands and replies. The tests
 * share no state and compare against literal texts and bytes, so a change of format shows up here
 * first. Only the timestamp test touches the process environment, through a scoped time zone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ctime>

#include "tests/support/ScopedEnv.h"
#include "quill/QuillDebugManager.h"
#include "quill/QuillError.h"
#include "quill/QuillHelpLink.h"
#include "quill/QuillModel.h"
#include "quill/QuillStorageProtocol.h"

namespace quill {
namespace {

// Counts line ends, so it equals the number of entries only while each entry ends in one newline
// and contains no other.
std::size_t entriesIn(const std::string& log) { return std::count(log.begin(), log.end(), '\n'); }

// A full frame is not closed by its 101st entry but by the next one, which is why 101 entries
// still give no finished frame.
TEST(QuillDebugManager, FramesOf101EntriesInABoundedRing) {
    QuillDebugManager manager;
    for (int i = 1; i <= 101; ++i) manager.logThis("entry " + std::to_string(i));
    EXPECT_EQ(manager.finishedFrameCount(), 0u);
    EXPECT_EQ(entriesIn(manager.getAllLogs()), 101u);

    manager.logThis("entry 102");
    EXPECT_EQ(manager.finishedFrameCount(), 1u);
    EXPECT_EQ(manager.getLast(0), manager.getLast(2)) << "asking past the kept frames gives only the current one";
    EXPECT_EQ(entriesIn(manager.getLast(0)), 1u);
    // getLast(n) gives n finished frames plus the current one: 101 + 1 = 102 entries here.
    EXPECT_EQ(entriesIn(manager.getLast(1)), 102u);
    // The newline in the pattern keeps "entry 1" from matching "entry 10" or "entry 100".
    EXPECT_NE(manager.getLast(1).find(" \t entry 1\n"), std::string::npos);

    // A long-running host: the oldest frames go, the newest stay.
    for (int i = 103; i <= 101 * 30; ++i) manager.logThis("entry " + std::to_string(i));
    // 3030 entries fill 30 frames, and the last of them, though full, is still the current one. It
    // comes on top of the kept frames, hence the + 1 in the count below.
    EXPECT_EQ(manager.finishedFrameCount(), QuillDebugManager::kMaxLogFrames);
    const std::string all = manager.getAllLogs();
    EXPECT_EQ(entriesIn(all), 101 * (QuillDebugManager::kMaxLogFrames + 1));
    EXPECT_EQ(all.find(" \t entry 1\n"), std::string::npos);
    EXPECT_NE(all.find(" \t entry 3030"), std::string::npos);
}

TEST(QuillDebugManager, CombinedSwitchesAndTimestampFormat) {
    QuillDebugManager manager;
    EXPECT_FALSE(manager.enableTouchLogsGet() || manager.enableBTLogsGet() || manager.enableBTConnectionLogsGet());
    manager.setEnableBTLogs(true);
    EXPECT_TRUE(manager.enableBTConnectionLogsGet());
    EXPECT_FALSE(manager.enableTouchLogsGet());
    // Switched off first, so that the next result comes from the all-logs switch alone.
    manager.setEnableBTLogs(false);
    manager.setEnableAllLogs(true);
    EXPECT_TRUE(manager.enableTouchLogsGet() && manager.enableBTLogsGet() && manager.enableBTConnectionLogsGet());

    // The timestamp is in local time, so the zone is fixed, and tzset() makes the C library take
    // up the changed variable.
    pf::test::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(QuillDebugManager::timestampFor(1425737109.123), "2015/03/07, 14:05:09.123");
    // 0.9999 s rounds to 1000 ms, which must carry into the seconds: 09 becomes 10.000.
    EXPECT_EQ(QuillDebugManager::timestampFor(1425737109.9999), "2015/03/07, 14:05:10.000");
}

TEST(QuillError, BuildersCarryDomainCodeAndTexts) {
    const pf::Error error = quillErrorWithCode(102, "Could not read", "Command timed out");
    EXPECT_EQ(error.domain(), "QuillTouchSDKErrorDomain");
    EXPECT_EQ(error.code(), 102);
    EXPECT_EQ(error.localizedDescription(), "Could not read");
    EXPECT_EQ(failureReason(error), "Command timed out");
}

TEST(QuillHelpLink, HttpsWithNamesAndEscapes) {
    EXPECT_EQ(contextualHelpURL("net.example.app", 3, 7, "2.1 beta", "iPad4,1"),
              "https://support.pellmark.net/sdk-support?app=net.example.app&connection_status=Connected"
              "&stylus_model=JTPP&sdk_version=2.1%20beta&device=iPad4,1");
    const std::vector<std::pair<std::uint32_t, std::string>> statuses = {
        {0, "Off"}, {1, "Scanning"}, {2, "Pairing"}, {3, "Connected"}, {4, "Disconnected"}, {5, "Undefined"}};
    for (const auto& [status, name] : statuses) EXPECT_EQ(stringWithConnectionStatus(status), name);
    // Escaping & and = keeps a value from splitting the query. The two UTF-8 bytes are escaped one
    // by one, an unknown status or model becomes "Undefined", and an empty device still leaves its
    // key.
    EXPECT_NE(contextualHelpURL("a&b=c", 9, 1, "\xC3\xA9", "").find("app=a%26b%3Dc&connection_status=Undefined"
                                                                    "&stylus_model=Undefined&sdk_version=%C3%A9&device="),
              std::string::npos);
}

// A packet is the sequence number, the command byte, for reads and writes the type in the high
// four bits over a low four-bit number, two address bytes, and a checksum. That checksum is the
// byte sum modulo 256: 05+84+12+20+02 gives BD. A write carries the sum of its data instead of the
// data: 41+42+00 is 83, and the whole then adds up to 118, kept as 18.
TEST(QuillStorageProtocol, CommandPackets) {
    const std::vector<std::pair<pf::Data, pf::Data>> cases = {
        {readCommandWithType(1, 5, 2, {32, 2}), {0x05, 0x84, 0x12, 0x20, 0x02, 0xBD}},
        {readCommandWithType(0, 0xFF, 9, {96, 32}), {0xFF, 0x84, 0x09, 0x60, 0x20, 0x0C}},
        {resetCommandWithSequenceNumber(0xFF), {0xFF, 0x88, 0x87}},
        {resetCommandWithSequenceNumber(1), {0x01, 0x88, 0x89}},
        {writeCommandWithType(1, 1, 0, {0, 3}, {0x41, 0x42, 0x00}), {0x01, 0x81, 0x10, 0x00, 0x03, 0x83, 0x18}},
        {writeCommandWithType(1, 7, 3, {32, 2}, {0xFF, 0xFF}), {0x07, 0x81, 0x13, 0x20, 0x02, 0xFE, 0xBB}},
    };
    for (const auto& [packet, expected] : cases) EXPECT_EQ(packet, expected);
    EXPECT_EQ(CRCWithData({}), 0);
    EXPECT_EQ(CRCWithData({0x80, 0x80, 0x01}), 0x01);
}

// A read reply has four bytes with the error flag last, a write reply three. Asking for a byte
// beyond the end gives nullopt, as when a write reply is read as a read reply.
TEST(QuillStorageProtocol, ReplyFieldsNeverReadPastTheEnd) {
    const pf::Data read = readResponseWithType(0x85, 7, 0x33, 1);
    EXPECT_EQ(read, (pf::Data{0x85, 7, 0x33, 1}));
    EXPECT_EQ(responseType(read), 0x85);
    EXPECT_EQ(readResponseSequence(read), 7);
    EXPECT_EQ(readResponseCRC(read), 0x33);
    EXPECT_EQ(readResponseErrorFlag(read), 1);
    const pf::Data write = writeResponseWithType(0x83, 9, 4);
    EXPECT_EQ(write, (pf::Data{0x83, 9, 4}));
    EXPECT_EQ(writeResponseSequence(write), 9);
    EXPECT_EQ(writeResponseErrorFlag(write), 4);

    EXPECT_EQ(readResponseErrorFlag(write), std::nullopt);
    EXPECT_EQ(writeResponseErrorFlag(pf::Data{0x83, 9}), std::nullopt);
    EXPECT_EQ(responseType(pf::Data{}), std::nullopt);
}

}  // namespace
}  // namespace quill
