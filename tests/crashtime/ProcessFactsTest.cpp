#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/crashtime/ProcessFacts.h"

namespace pf {
namespace {

TEST(ProcessFacts, DescribeThisProcessAndItsMachine) {
    ProcessFacts facts;
    ASSERT_TRUE(ProcessFacts::read(facts));
    EXPECT_EQ(facts.processId, ::getpid());
    // The kernel keeps 15 bytes of a program's name.
    EXPECT_EQ(facts.processName, std::string(program_invocation_short_name).substr(0, 15));
    EXPECT_EQ(facts.parentProcessId, ::getppid());
    EXPECT_FALSE(facts.parentProcessName.empty());
    EXPECT_NE(facts.executablePath.find(program_invocation_short_name), std::string::npos) << facts.executablePath;

    // The start time comes from the boot time and a field counted past the name; a field
    // counted wrong lands years or seconds-since-boot away from now.
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(facts.startTime, now + 1);
    EXPECT_GE(facts.startTime + 3600, now) << "this test program started within the hour";

    EXPECT_GE(facts.logicalProcessorCount, 1u);
    EXPECT_GE(facts.physicalProcessorCount, 1u);
    EXPECT_LE(facts.physicalProcessorCount, facts.logicalProcessorCount);
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(facts.osVersion, system.release);
}

} // namespace
} // namespace pf
