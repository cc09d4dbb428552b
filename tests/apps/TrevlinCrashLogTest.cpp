/*
 * Runs the app as a command-line reader of crash logs and compares its exit status, standard
 * output and standard error with what is expected. Each test writes its input into a temporary
 * folder made for it, starts the app on that path and checks the three results together. A
 * readable log must print exactly the stored text; an unreadable one must print nothing there and
 * one line of error.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/analytics/TallyCrashLogFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pf::test::ChildProcess;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrevlinCrashLog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters inside the string itself, so the folder's real
        // name is known only after the call and dir_ is set from it then.
        std::string pattern = (fs::temp_directory_path() / "trevlin-crashlog-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const pf::Data& bytes) const {
        const fs::path path = dir_ / name;
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before its path is handed to the app.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    struct Run {
        std::string out, err;
        // Empty when the app gave no exit status in time, which compares unequal to both 0 and 1
        // and so fails the tests.
        std::optional<int> status;
    };
    static Run run(const fs::path& log) {
        ChildProcess app({TREVLIN_APP, "--crash-log", log.string()}, ChildProcess::Output::Capture,
                         ChildProcess::Output::Capture);
        Run result;
        result.out = app.readToEnd(ChildProcess::Stream::Out, 30s).value_or("");
        result.err = app.readToEnd(ChildProcess::Stream::Err, 30s).value_or("");
        result.status = app.waitForExit(10s);
        return result;
    }

    fs::path dir_;
};

TEST_F(TrevlinCrashLog, PrintsALogInTheTextLayout) {
    // The report is kept as readable text and encoded here; the .txt file of the same name holds
    // the output it must produce, compared character for character.
    const auto message =
        tally::test::encodeCrashReport(readFile(fs::path(TALLY_TEST_DATA) / "crash-report-arm.textproto"));
    ASSERT_TRUE(message);
    const auto result = run(write("live_report.klcrash", tally::test::crashLog(*message)));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, readFile(fs::path(TALLY_TEST_DATA) / "crash-report-arm.txt"));
}

TEST_F(TrevlinCrashLog, NamesALogThatDoesNotDecode) {
    // A log wrapped around an empty message: the file exists and can be opened, so the failure
    // comes from decoding, unlike the missing file and the folder below.
    const fs::path truncated = write("truncated.klcrash", tally::test::crashLog({}));
    const fs::path missing = dir_ / "missing.klcrash";
    const struct {
        fs::path log;
        std::string reason;
    } cases[] = {
        {truncated, "Could not decode truncated crash log"},
        {missing, "No such file or directory"},
        {dir_, "Is a directory"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.log);
        EXPECT_EQ(result.status, 1) << c.log;
        EXPECT_EQ(result.out, "") << c.log;
        // The whole of standard error is compared, so an extra line or a different form of the
        // path fails too.
        EXPECT_EQ(result.err, "trevlin: " + c.log.string() + ": " + c.reason + "\n");
    }
}

} // namespace
