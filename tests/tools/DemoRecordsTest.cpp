// How scripts/run.sh shows what the simulator received (scripts/demo/records.awk): a record
// whose last field is empty must not look like the same record without that field.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

#ifndef TREVLIN_SOURCE_DIR
#error "TREVLIN_SOURCE_DIR must name the project's source tree"
#endif

namespace pf::test {
namespace {

using std::chrono::seconds;

std::string shown(const std::string& log) {
    TempHome dir;
    const std::string path = dir.path() + "/sim.log";
    std::ofstream(path, std::ios::binary) << log;
    ChildProcess awk({"awk", "-f", std::string(TREVLIN_SOURCE_DIR) + "/scripts/demo/records.awk", path},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    auto out = awk.readToEnd(ChildProcess::Stream::Out, seconds(20));
    EXPECT_EQ(awk.waitForExit(seconds(10)), 0);
    return out.value_or("<no end>");
}

TEST(DemoRecordsTest, ShowsEveryFieldWithAnEmptyOneMarked) {
    const struct {
        const char* log;
        const char* shown;
    } cases[] = {
        {"tcp\tCLICK\tL\tD\n", "tcp: CLICK | L | D\n"},
        {"tcp\tCLICK\tL\tD\t\n", "tcp: CLICK | L | D | \"\"\n"},
        {"udp\tMOVE\t3\t-2\t0\t\n", "udp: MOVE | 3 | -2 | 0 | \"\"\n"},
        {"tcp\tKEY\t\tx\n", "tcp: KEY | \"\" | x\n"},
        {"tcp\tPING\n", "tcp: PING\n"},
        {"# connection from 127.0.0.1\ntcp-file\tnotes.txt\t5\n", "tcp-file: notes.txt | 5\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.log), c.shown) << c.log;
}

TEST(DemoRecordsTest, ARunOfEqualRecordsIsShownOnceWithItsCount) {
    EXPECT_EQ(shown("udp\tMOVE\t1\t1\t0\t\nudp\tMOVE\t1\t1\t0\t\nudp\tMOVE\t1\t1\t0\t\n"
                    "# a note between\nudp\tMOVE\t1\t1\t0\t\nudp\tMOVE\t1\t1\t0\nudp\tMOVE\t1\t1\t0\t\n"),
              "udp: MOVE | 1 | 1 | 0 | \"\"   (x4)\nudp: MOVE | 1 | 1 | 0\nudp: MOVE | 1 | 1 | 0 | \"\"\n");
}

// run.sh --help is its header whole: what the demonstration plays and checks, and its options.
TEST(DemoRecordsTest, RunHelpShowsTheWholeHeader) {
    ChildProcess run({"bash", std::string(TREVLIN_SOURCE_DIR) + "/scripts/run.sh", "--help"},
                     ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    const std::string out = run.readToEnd(ChildProcess::Stream::Out, seconds(20)).value_or("<no end>");
    EXPECT_EQ(run.waitForExit(seconds(10)), 0);
    EXPECT_EQ(out.rfind("The run command: ", 0), 0u) << out;
    for (const char* line : {"  scripts/run.sh [--build-dir DIR] [--script FILE --expect FILE]\n",
                             "    --build-dir DIR ", "    --script FILE ",
                             "                      simulator script that checks what arrived\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("set -euo"), std::string::npos) << out;
}

// A script of one's own is checked by records of one's own, never the demonstration's, which
// it cannot produce: the pair is asked for before anything is built or started.
TEST(DemoRecordsTest, RunWantsTheRecordsOfItsOwnScript) {
    TempHome dir;
    const std::string script = dir.path() + "/mine.script";
    std::ofstream(script) << "wait 0\n";
    ChildProcess run({"bash", std::string(TREVLIN_SOURCE_DIR) + "/scripts/run.sh", "--build-dir", dir.path(),
                      "--script", script},
                     ChildProcess::Output::Capture, ChildProcess::Output::Capture);
    const std::string err = run.readToEnd(ChildProcess::Stream::Err, seconds(20)).value_or("<no end>");
    EXPECT_EQ(run.waitForExit(seconds(10)), 2);
    EXPECT_EQ(err, "run.sh: --script FILE wants --expect FILE too: the simulator script that checks what arrives\n");
}

// A command line the demonstration cannot play is refused at once, saying what to do, rather
// than found out by every launch failing in turn.
TEST(DemoRecordsTest, RunRefusesWhatItCannotPlayAtOnce) {
    TempHome dir;
    const std::string script = dir.path() + "/mine.script";
    std::ofstream(script) << "wait 0\n";
    const std::string run = std::string(TREVLIN_SOURCE_DIR) + "/scripts/run.sh";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--build-dir", dir.path()},
         "run.sh: no trevlin in " + dir.path() + "/apps: build it (cmake --build " + dir.path() +
             " --target trevlin corvane-widget), or leave out --build-dir to have run.sh build one\n"},
        {{"--build-dir", dir.path() + "/missing"}, "run.sh: --build-dir " + dir.path() + "/missing: no such folder\n"},
        {{"--build-dir"}, "run.sh: --build-dir wants a value (run.sh --help)\n"},
        {{"--build-dir", dir.path(), "--script", script, "--expect"}, "run.sh: --expect wants a value (run.sh --help)\n"},
        {{"--build-dir", dir.path(), "--script", dir.path() + "/missing.script", "--expect", script},
         "run.sh: cannot read " + dir.path() + "/missing.script\n"},
        {{"--build-dir", dir.path(), "--script", script, "--expect", dir.path()}, "run.sh: cannot read " + dir.path() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{"bash", run};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv, ChildProcess::Output::Capture, ChildProcess::Output::Capture);
        const std::string err = child.readToEnd(ChildProcess::Stream::Err, seconds(20)).value_or("<no end>");
        EXPECT_EQ(child.waitForExit(seconds(10)), 2);
        EXPECT_EQ(child.readToEnd(ChildProcess::Stream::Out, seconds(10)), "");
        EXPECT_EQ(err, c.says);
    }
}

// The demonstration plays trevlin and the widget with one log: the program that failed is
// named, not trevlin whatever failed. Stand-ins play the two programs: trevlin runs well, the
// widget fails.
TEST(DemoRecordsTest, RunNamesTheProgramThatFailed) {
    TempHome dir;
    std::filesystem::create_directories(dir.path() + "/apps");
    const auto program = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.path() + "/apps/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    program("trevlin", "exit 0\n");
    program("corvane-widget", "echo 'the widget could not start' >&2\nexit 3\n");
    ChildProcess run({"bash", std::string(TREVLIN_SOURCE_DIR) + "/scripts/run.sh", "--build-dir", dir.path()},
                     ChildProcess::Output::Discard, ChildProcess::Output::Capture);
    const std::string err = run.readToEnd(ChildProcess::Stream::Err, seconds(240)).value_or("<no end>");
    EXPECT_EQ(run.waitForExit(seconds(30)), 1);
    EXPECT_NE(err.find("run.sh: corvane-widget ended with status 3;"), std::string::npos) << err;
    EXPECT_NE(err.find("the widget could not start"), std::string::npos) << err;
}

} // namespace
} // namespace pf::test
