/*
 * Checks the helpers that cut system text into lines and blank-separated fields, and those that
 * read a whole file under a size limit. The splitting is tested on literals, the reading on /proc
 * and on files made in a temporary home.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storage/SystemText.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// Copies each line, as the callback receives only a view. The callback returns false to stop,
// after storing the line: with stopAfter 2, "one" gives 1 < 2 and goes on, "two" gives 2 < 2 and
// ends it.
std::vector<std::string> linesOf(std::string_view text, std::size_t stopAfter = SIZE_MAX) {
    std::vector<std::string> lines;
    SystemText::forEachLine(text, [&](std::string_view line) {
        lines.emplace_back(line);
        return lines.size() < stopAfter;
    });
    return lines;
}

TEST(SystemText, LinesComeWithoutTheirEndsAndStopWhenAsked) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(linesOf(""), Lines{});
    EXPECT_EQ(linesOf("one"), Lines{"one"});
    EXPECT_EQ(linesOf("one\n"), Lines{"one"});
    // A newline ends a line and does not start another, so "one\n" has one line, but the blank
    // line in the middle counts.
    EXPECT_EQ(linesOf("one\n\nthree"), (Lines{"one", "", "three"}));
    EXPECT_EQ(linesOf("one\ntwo\nthree\n", 2), (Lines{"one", "two"}));
}

TEST(SystemText, BlankFieldsSkipRunsOfSpacesAndTabsAndStopAtTheCount) {
    struct Case {
        std::string_view line;
        std::size_t count;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", 4, {}},
        {" \t ", 4, {}},
        {"eth0\t00000000\t0102A8C0", 4, {"eth0", "00000000", "0102A8C0"}},
        {"  btime   1700000000  ", 4, {"btime", "1700000000"}},
        {"a b c d e", 3, {"a", "b", "c"}},
        {"TracerPid:\t0", 2, {"TracerPid:", "0"}},
    };
    for (const Case& c : cases) {
        // Eight slots cover the largest count in the table, 4; a case with a count above 8 needs a
        // larger array.
        std::string_view fields[8];
        const std::size_t found = SystemText::blankFields(c.line, fields, c.count);
        EXPECT_EQ(std::vector<std::string>(fields, fields + found), c.expected) << "line \"" << c.line << "\"";
    }
}

TEST(SystemText, ReadsKernelTextsWholeAndTellsWhyItCannot) {
    // The kernel's texts say their size is 0: they are read to their end, not to a size.
    const auto status = SystemText::read("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->starts_with("Name:"));
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
    EXPECT_EQ(SystemText::firstLine("/proc/self/stat").find('\n'), std::string::npos);

    test::TempHome home;
    const std::string big = home.path() + "/big";
    // 2048 bytes against the limit of 1024 used below: too large is reported as EFBIG and not as a
    // shortened text.
    std::ofstream(big) << std::string(2048, 'x');
    int failure = 0;
    EXPECT_FALSE(SystemText::read(big, 1024, &failure).has_value());
    EXPECT_EQ(failure, EFBIG);
    EXPECT_FALSE(SystemText::read(home.path() + "/absent", 1024, &failure).has_value());
    EXPECT_EQ(failure, ENOENT);
    const std::string fifo = home.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a pipe for reading waits until a writer appears, and none ever does here.
    EXPECT_FALSE(SystemText::read(fifo, 1024, &failure).has_value()) << "a pipe must not hold the reader";
    // firstLine has no way to report failure: an absent file looks the same as an empty first
    // line.
    EXPECT_EQ(SystemText::firstLine(home.path() + "/absent"), "");
}

} // namespace
} // namespace pf
