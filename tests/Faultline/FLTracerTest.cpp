/*
 * Checks a tracer's file handling first, then its logging. Creation must fail on unopenable paths
 * and must leave an empty file with mode 0600, whether or not the file existed. A further tracer
 * then has one background and one active notification posted to it, and the captured log is polled
 * until the expected lines are there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <sys/stat.h>

#include "Faultline/FLTracer.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace {

TEST(FLTracerTest, OwnerOnlyTraceFileAndOneLinePerRegistration) {
    pf::test::TempHome home;
    // Paths that cannot be opened for writing, whatever the permissions (tests may run as root).
    for (const std::string& unwritable : {home.path() + "/missing/trace", home.path()}) {
        // The first path lacks its parent directory; the second is itself a directory.
        EXPECT_FALSE(faultline::FLTracer::create(unwritable)) << unwritable;
    }

    for (const bool existing : {false, true}) {
        const std::string path = home.path() + (existing ? "/old-trace" : "/new-trace");
        if (existing) {
            // Umask 022 turns the shell's 0666 into 0644, and echo leaves four bytes, so the
            // checks below fail unless create both tightens the mode and truncates.
            ASSERT_EQ(pf::test::runCommand({"bash", "-c", "umask 022; echo old > '" + path + "'"}), 0);
        }
        auto tracer = faultline::FLTracer::create(path);
        ASSERT_TRUE(tracer);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << "truncated";
        EXPECT_EQ(st.st_mode & 0777, 0600u) << (existing ? "existing file" : "new file");
    }

    pf::test::LogCapture log;
    auto tracer = faultline::FLTracer::create(home.path() + "/trace");
    ASSERT_TRUE(tracer);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidEnterBackgroundNotification);
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
    const std::string background = std::string("[Faultline] Tracer: ") + pf::kApplicationDidEnterBackgroundNotification;
    const std::string active = std::string("[Faultline] Tracer: ") + pf::kApplicationDidBecomeActiveNotification;
    auto count = [&](const std::string& line) {
        const auto lines = log.lines();
        // Matches whole lines, on a fresh copy of the log at each poll.
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_TRUE(pf::test::pumpUntil([&] {
        // One background post must give two lines, so lines follow registrations, not posts. The
        // counts are exact: a tracer from the loop still logging would break them.
        return count(active) == 1 && count(background) == 2 && log.contains("[Faultline] Tracer: sampling");
    })) << ::testing::PrintToString(log.lines());
}

} // namespace
