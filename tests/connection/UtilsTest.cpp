/*
 * Exercises the static helpers of Utils by calling them with fixed inputs and comparing the
 * results with literal expected values. Many tests are pure calls, several of them driven by small
 * tables whose rows are printed on failure. The tests that store something construct a TempHome
 * before their first Utils call, and the alert test installs a shared Application first and clears
 * it at the end. ASSERT macros stand where a later line would dereference or index a result that
 * might not be there.
 */
#include <gtest/gtest.h>

#include "Classes/connection/Utils.h"
#include "platform/net/SocketAddress.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

TEST(UtilsTest, RecordsJoinFieldsWithTheSeparator) {
    // The literal is split because a hex escape takes in every hex digit that follows it, so
    // "\x1e3" would be read as one larger value. The "-" is not a hex digit, so the second escape
    // needs no split.
    EXPECT_EQ(Utils::getCommandString({"MOVE", "3", "-2"}), "MOVE\x1e" "3\x1e-2");
    EXPECT_EQ(Utils::getCommandString({"REFRESH"}), "REFRESH");
    EXPECT_EQ(Utils::getCommandString({}), "");
    // An empty field keeps its place, giving two separators in a row. The split before "B" is
    // needed because B is also a hex digit.
    EXPECT_EQ(Utils::getCommandString({"A", "", "B"}), "A\x1e\x1e" "B");
    EXPECT_EQ(Utils::joinArray({"a", "b", "c"}, ", "), "a, b, c");
    // Unlike getCommandString, this variant puts nothing between the parts.
    EXPECT_EQ(Utils::getCommandStringVar({"a", "b", "c"}), "abc");
}

TEST(UtilsTest, Base64MatchesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        pf::Data data = pf::dataFromString(plain);
        // A line length of 0 means no line breaks at all.
        EXPECT_EQ(Utils::base64StringFromData(data, 0), encoded) << plain;
        EXPECT_EQ(Utils::base64DataFromString(encoded), data) << encoded;
    }
}

TEST(UtilsTest, Base64LineBreaksAndForgivingDecode) {
    pf::Data data = pf::dataFromString("foobarfoobar");  // 16 characters encoded
    // The line length is rounded up to a whole group of four characters, so 6 becomes 8. Each full
    // line gets a newline, including the last one.
    EXPECT_EQ(Utils::base64StringFromData(data, 6), "Zm9vYmFy\nZm9vYmFy\n");
    EXPECT_EQ(Utils::base64StringFromData(data, 8), "Zm9vYmFy\nZm9vYmFy\n");
    // 9 rounds up to 12, so the 16 characters split into 12 and 4. The short last line gets no
    // newline.
    EXPECT_EQ(Utils::base64StringFromData(data, 9), "Zm9vYmFyZm9v\nYmFy");
    // Characters outside the alphabet are skipped, here CR, LF, the space and "!".
    EXPECT_EQ(Utils::base64DataFromString("Zm9v\r\nYm Fy!"), pf::dataFromString("foobar"));
    // Decoding ends at the padding, so the second group "Zm9v" adds nothing.
    EXPECT_EQ(Utils::base64DataFromString("Zg==Zm9v"), pf::dataFromString("f"));
}

TEST(UtilsTest, VersionsCompareByNumberNotText) {
    struct Case {
        const char* version;
        const char* reference;
        bool atLeast;
    };
    // Compared as text, "10.0" would sort before "9.3.5". The last two rows fix versions of
    // unequal length: "8" is below "8.0.1", and "8.0.1" is at least "8".
    const Case cases[] = {
        {"8.1", "8.0.0", true},   {"7.1.2", "8.0.0", false}, {"8.0.0", "8.0.0", true},
        {"10.0", "9.3.5", true},  {"8", "8.0.1", false},     {"8.0.1", "8", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::isVersion(c.version, c.reference), c.atLeast) << c.version << " vs " << c.reference;
}

TEST(UtilsTest, FileSizeTexts) {
    // Kilobytes start at 1023, not 1024: 1023 / 1024 is about 0.999, which prints as 1.0.
    // Gigabytes are the largest unit, so 3 * 1024 GB stays "3072.0 GB".
    const std::pair<float, const char*> cases[] = {
        {0, "0 bytes"}, {1022, "1022 bytes"}, {1023, "1.0 KB"}, {1536, "1.5 KB"},
        {1048576, "1.0 MB"}, {5.5f * 1073741824.0f, "5.5 GB"}, {3.0f * 1099511627776.0f, "3072.0 GB"},
    };
    for (auto [size, text] : cases) EXPECT_EQ(Utils::stringFromFileSize(size), text) << size;
}

TEST(UtilsTest, UrlencodeEscapesEverythingButUnreserved) {
    EXPECT_EQ(Utils::urlencode("a-b_c.d~e"), "a-b_c.d~e");
    // A space becomes %20 rather than "+", and a literal "+" is escaped too.
    EXPECT_EQ(Utils::urlencode("a&b=c?d+e#f g/h"), "a%26b%3Dc%3Fd%2Be%23f%20g%2Fh");
    // Escaping works on UTF-8 bytes, so this one character yields two escapes.
    EXPECT_EQ(Utils::urlencode("é"), "%C3%A9");
    EXPECT_EQ(Utils::normalizePath("C:\\Users\\me"), "C:/Users/me");
}

TEST(UtilsTest, Md5HexDigestMatchesRfc1321) {
    EXPECT_EQ(Utils::md5HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Utils::md5HexDigest("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(UtilsTest, RangeOfDataWithinARange) {
    pf::Data data = pf::dataFromString("ab$$END$$cd$$END$$");
    pf::Data end = pf::dataFromString("$$END$$");
    EXPECT_EQ(Utils::rangeOfData(end, &data, {0, data.size()}), (Utils::Range{2, 7}));
    // The first marker starts at 2, before the search range, so the second is found. Its position
    // counts from the start of the data, not of the range.
    EXPECT_EQ(Utils::rangeOfData(end, &data, {3, data.size() - 3}), (Utils::Range{11, 7}));
    // This range covers bytes 3 to 12, while the marker at 11 runs to 17; a match must lie wholly
    // inside.
    EXPECT_EQ(Utils::rangeOfData(end, &data, {3, 10}), (Utils::Range{Utils::kNotFound, 0}));
    EXPECT_EQ(Utils::rangeOfData(end, &data, {40, 5}), (Utils::Range{Utils::kNotFound, 0}));
    // Null data gives {0, 0} rather than kNotFound, so a caller testing only for kNotFound would
    // take it for a hit.
    EXPECT_EQ(Utils::rangeOfData(end, nullptr, {0, 5}), (Utils::Range{0, 0}));
}

// Each tip once per installation: the history is stored at once and read back on the next
// start, and one tip's record leaves the others free.
TEST(UtilsTest, EachTipShowsOnceAndTheHistoryIsKept) {
    pf::test::TempHome home;
    // The query also records the tip, which is why the same call returns false next time. This
    // first result depends on starting with no stored history.
    EXPECT_TRUE(Utils::shouldDisplayTip("firstTip"));
    EXPECT_FALSE(Utils::shouldDisplayTip("firstTip"));
    EXPECT_TRUE(Utils::shouldDisplayTip("secondTip"));

    const auto store = pf::UserDefaults::standardUserDefaults();
    // Reading the file itself shows that the record reached the disk, not just the defaults in
    // memory.
    const auto onDisk = pf::FileUtil::readFile(store.path());
    ASSERT_TRUE(onDisk);
    EXPECT_NE(std::string(onDisk->begin(), onDisk->end()).find("secondTip"), std::string::npos);
    const auto history = store.dictionaryForKey(Utils::kTipHistoryKey);
    ASSERT_TRUE(history);
    // Three calls leave two entries, since the repeated tip adds none.
    EXPECT_EQ(history->size(), 2u);
    EXPECT_TRUE(history->contains("firstTip"));
}

TEST(UtilsTest, SystemVersionTestsFollowTheDevice) {
    // The device stand-in reports 9.3.5.
    EXPECT_TRUE(Utils::isiOSAtLeastVersion("7.0.0"));
    // The comparison is inclusive: the device's own version counts as at least itself.
    EXPECT_TRUE(Utils::isiOSAtLeastVersion("9.3.5"));
    EXPECT_FALSE(Utils::isiOSAtLeastVersion("10.0"));
    EXPECT_FALSE(Utils::isiPhoneOS3());
    EXPECT_FALSE(Utils::isiPhoneOS4());
}

TEST(UtilsTest, PointsAndServiceAddresses) {
    EXPECT_DOUBLE_EQ(Utils::distanceBetweenTwoPoints({1, 1}, {4, 5}), 5.0);
    pf::DnsSdResolvedService service;
    // A service without addresses yields this placeholder, not an empty string.
    EXPECT_EQ(Utils::getIPFromBonjourService(service), "0.0.0.0");
    service.addresses = {*pf::SocketAddress::fromNumericHost("fe80::1", 5), *pf::SocketAddress::fromNumericHost("10.0.0.7", 5),
                         *pf::SocketAddress::fromNumericHost("10.0.0.8", 5)};
    // The IPv6 entry is passed over although it comes first, and the first of the two IPv4
    // addresses wins.
    EXPECT_EQ(Utils::getIPFromBonjourService(service), "10.0.0.7");
}

TEST(UtilsTest, AlertsHaveOneOkButton) {
    // The alerts are read back from this shared instance, so it must be in place before either
    // helper runs.
    pf::Application::setShared(std::make_shared<pf::Application>());
    Utils::msgBox("Bluetooth unavailable.");
    Utils::displayAlertText("Peer-to-peer differs.", "Warning");
    const auto& alerts = pf::Application::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->title(), "");
    EXPECT_EQ(alerts[0]->message(), "Bluetooth unavailable.");
    EXPECT_EQ(alerts[1]->title(), "Warning");
    for (const auto& alert : alerts) {
        ASSERT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    }
    pf::Application::setShared(nullptr);
}

TEST(UtilsTest, PrintFrameLogsItsValues) {
    pf::test::LogCapture log;
    Utils::printFrame(pf::Rect(1, 2, 320, 480.5), "frame");
    // Values are printed with six decimals, so the fractional height 480.5 becomes 480.500000.
    EXPECT_TRUE(log.contains("frame X=1.000000 Y=2.000000 W=320.000000 H=480.500000"));
}

// Files live in the documents directory, one sub-directory level made on demand.
TEST(UtilsTest, FilesInTheDocumentsDirectory) {
    pf::test::TempHome home;
    const std::string documents = pf::Directories::documentsDirectory();
    ASSERT_TRUE(pf::FileUtil::createDirectory(documents));
    // An empty directory name adds no path component, so no doubled slash appears.
    EXPECT_EQ(Utils::getDocumentDirectoryInDirectory("", "a.txt"), documents + "/a.txt");
    EXPECT_EQ(Utils::getDocumentDirectoryInDirectory("Icons", "a.png"), documents + "/Icons/a.png");

    // Reading a file that does not exist gives an empty result, which differs from a file with
    // contents.
    EXPECT_FALSE(Utils::readFileNamed("a.png", "Icons"));
    Utils::writeFileNamed("a.png", pf::dataFromString("png"), "Icons");
    Utils::writeFileNamed("top.txt", pf::dataFromString("top"), "");
    Utils::writeFileNamed("empty.txt", pf::Data(), "");
    EXPECT_EQ(Utils::readFileNamed("a.png", "Icons"), pf::dataFromString("png"));
    EXPECT_EQ(Utils::readFileNamed("top.txt", ""), pf::dataFromString("top"));
    // Writing empty data to a new name creates no file.
    EXPECT_FALSE(pf::FileUtil::fileExists(documents + "/empty.txt"));
    Utils::writeFileNamed("a.png", pf::dataFromString("replaced"), "Icons");
    // A second write replaces the old contents instead of appending to them.
    EXPECT_EQ(Utils::readFileNamed("a.png", "Icons"), pf::dataFromString("replaced"));
}

} // namespace
} // namespace trevlin
