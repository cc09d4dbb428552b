/*
 * Writes crash records from a process that has not crashed and reads them back as raw lines,
 * through Python's JSON parser and through FLCrashFile. The fixture supplies a configuration with
 * awkward characters in its texts, and a fixed source supplies the threads and images, so the
 * expected output is known. A test typically sets up a context, changes it through its setters,
 * calls FLCrashRecord::write and picks out lines by position. The count of 21 lines and the order
 * of the sections are therefore part of what is tested.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLCrashRecord.h"
#include "tests/Faultline/FixedCrashSource.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"

namespace faultline {
namespace {

using test::FixedSource;
using test::kAwkward;

// The directory is named after the process id, so test processes running side by side do not share
// files. Within one process the tests run in turn, and TearDown removes the directory before the
// next SetUp makes it again.
class CrashRecordTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "flrecord-" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
        // The quotes and backslashes here and in the device texts would end a JSON string early if
        // written unescaped.
        config_.apiKey = "api\"key\\";
        config_.sessionIdentifier = "5F3A1B2C03E7-0001-1A2B-616263646566";
        config_.recordPath = dir_ + "/5f3a1b2c03e700011a2b616263646566.flrecord";
        config_.markerPath = dir_ + "/crash_marker";
        config_.storagePath = dir_;
        config_.installIdentifier = "INSTALL-1";
        config_.device.machine = "iPhone7,2 \"x\"";
        config_.device.hardwareModel = "N61AP\\y";
        config_.device.localeIdentifier = "en_GB";
        config_.build = {"Debug", "gcc", true, true, 0, 0};
        config_.bundleIdentifier = "com.example.trevlin";
        config_.bundleVersion = "42";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Reads the file anew on each call, so the result is that of the latest write. An index into
    // it is a section's place in the record; a missing file gives an empty list, which the size
    // checks catch.
    std::vector<std::string> recordLines() {
        std::ifstream in(config_.recordPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string dir_;
    FLContextConfig config_;
    FixedSource source_;
};

TEST_F(CrashRecordTest, SignalRecordHasTwentyOneJsonLinesThatReadBackValid) {
    FLContext* context = FLContext::setUp(config_);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->isReady());
    // Keys are stored escaped as values are, and read back plain.
    context->setCustomAttribute("gold \"plan\"", "plan tier/é");
    // Nothing is raised: the signal is plain data. It comes out in the third line as number 11,
    // code 1 and address 16, and the 4 and true passed beside it as errno and
    // preexisting_handlers.
    const FLSignalInfo signal{SIGSEGV, SEGV_MAPERR, 16};
    ASSERT_TRUE(FLCrashRecord::write(*context, {&signal, 4, true, nullptr}, source_));

    EXPECT_EQ(source_.captures, 1);
    EXPECT_EQ(source_.releases, 1);
    EXPECT_EQ(source_.resumes, 0) << "the threads stay stopped for the handlers chained after the kit's";
    const auto lines = recordLines();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], R"({"schema":{"version":1,"expected_lines":21}})");
    EXPECT_EQ(lines[1], R"({"mach_exception":{}})");
    EXPECT_EQ(lines[2], R"({"signal":{"number":11,"code":1,"address":16,"name":"SIGSEGV","code_name":"SEGV_MAPERR","preexisting_handlers":true,"errno":4}})");
    // A parser that shares no code with the kit shows that the lines are real JSON. The script
    // merges the objects into one dictionary to look sections up by name. It compares the keys of
    // process_stats as a set, so a missing field fails as surely as an extra one.
    const std::string check =
        "import json,sys\n"
        "lines=[json.loads(l) for l in open(sys.argv[1],'rb')]\n"
        "d={}\n"
        "[d.update(l) for l in lines]\n"
        "ok=len(lines)==21 and d['identity']['api_key']=='api\"key\\\\' and d['thread_names'][1]==sys.argv[2]\n"
        "ok=ok and d['binary_images'][0]['path']=='/opt/odd \"dir\"\\\\lib.so' and d['threads'][1][2]=={'address':0x2002}\n"
        "ok=ok and d['host']['model']=='iPhone7,2 \"x\"' and d['host']['machine']=='N61AP\\\\y'\n"
        "ok=ok and set(d['process_stats'])=={'active','inactive','wired','freeMem','virtual','resident','user_time','sys_time'}\n"
        "sys.exit(0 if ok else 1)\n";
    EXPECT_EQ(pf::test::runCommand({"python3", "-c", check, config_.recordPath, kAwkward}), 0);

    FLCrashFile file(config_.recordPath);
    EXPECT_TRUE(file.isValid());
    // This is the session identifier in lower case without its dashes, which is also the record's
    // file name without the extension.
    EXPECT_EQ(file.identifier(), "5f3a1b2c03e700011a2b616263646566");
    EXPECT_EQ(file.crashData()["process_info"]["pid"], pf::Value(static_cast<long long>(::getpid())));
    EXPECT_EQ(file.crashData()["thread_state"]["rip"], pf::Value(0x2001));
    EXPECT_EQ(file.crashData()["crashed_thread"], pf::Value(1));
    // The setter takes the value first and the key second, so "plan tier/é" is the key here.
    EXPECT_EQ(file.customKeys(), (std::map<std::string, std::string>{{"plan tier/é", "gold \"plan\""}}));
    // The mode must be exactly 0600: the record holds the API key and the custom keys, which other
    // users of the machine must not read.
    for (const std::string& path : {config_.recordPath, config_.markerPath}) {
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
}

TEST_F(CrashRecordTest, ARecordedExceptionTravelsWithTheCrash) {
    FLContext* context = FLContext::setUp(config_);
    ASSERT_NE(context, nullptr);
    // Only one exception is kept: the next call replaces this one, and the expected line has no
    // trace of it.
    context->recordException("Replaced", "", {});
    context->recordException("Host\"Error", "50% \"off\"",
                             {{0x10, "handle()", "Main \"view\".cpp", 12}, {0x20, std::nullopt, std::nullopt, 0}});
    ASSERT_TRUE(FLCrashRecord::write(*context, {nullptr, 0, false, nullptr}, source_));
    const auto lines = recordLines();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[10],
              R"j({"exception":{"name":"Host\"Error","reason":"50%25%20%22off%22","backtrace":[)j"
              R"j({"address":16,"file":"Main \"view\".cpp","line":12,"symbol":"handle()"},{"address":32}]}})j");
    FLCrashFile file(config_.recordPath);
    // With an empty map there is nothing to look up, so the frames must keep the file and line
    // they were recorded with, and the missing symbol must stay unset rather than become an empty
    // text.
    file.symbolicateWithUUIDMap({});
    ASSERT_EQ(file.exceptionFrames().size(), 2u);
    EXPECT_EQ(file.exceptionFrames()[0].fileName, "Main \"view\".cpp");
    EXPECT_EQ(file.exceptionFrames()[0].lineNumber, 12u);
    EXPECT_EQ(file.exceptionFrames()[1].symbol, std::nullopt);
}

// Any field set gives all three, "(null)" for those not set; the texts stay percent-escaped.
TEST_F(CrashRecordTest, UserLineCarriesTheFieldsOnceAnyIsSet) {
    // The last row sets the identifier twice, and the later "7" wins over "old". It also expects
    // "(null)" for the email that the row before it set, so each setUp must start without the
    // fields of the previous context.
    const struct {
        std::vector<std::pair<FLUserField, std::string>> set;
        const char* line;
    } cases[] = {
        {{}, R"({"user":{}})"},
        {{{FLUserField::Email, "a b@c"}}, R"j({"user":{"name":"(null)","id":"(null)","email":"a%20b%40c"}})j"},
        {{{FLUserField::Identifier, "old"}, {FLUserField::Name, "Ann"}, {FLUserField::Identifier, "7"}},
         R"j({"user":{"name":"Ann","id":"7","email":"(null)"}})j"},
    };
    for (const auto& c : cases) {
        FLContext* context = FLContext::setUp(config_);
        ASSERT_NE(context, nullptr);
        for (const auto& [field, value] : c.set) context->setUserField(field, value);
        ASSERT_TRUE(FLCrashRecord::write(*context, {nullptr, 0, false, nullptr}, source_));
        const auto lines = recordLines();
        // Every round writes to the same path, so a count that stays at 21 also shows that a new
        // record replaces the earlier one instead of being appended to it.
        ASSERT_EQ(lines.size(), 21u);
        EXPECT_EQ(lines[18], c.line);
    }
}

TEST_F(CrashRecordTest, SectionsNotReadyAreWrittenEmptyAndTheCountHolds) {
    // create() alone leaves the context not ready, as when a crash comes during start-up. Sections
    // without data still print their line, so the count announced in the first line holds and the
    // reader accepts the record.
    FLContext* context = FLContext::create(config_);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->isReady());
    ASSERT_TRUE(FLCrashRecord::write(*context, {nullptr, 0, false, nullptr}, source_));
    const auto lines = recordLines();
    ASSERT_EQ(lines.size(), 21u);
    // With no signal passed, the number, code, address and names are left out altogether rather
    // than written as zeros.
    EXPECT_EQ(lines[2], R"({"signal":{"preexisting_handlers":false,"errno":0}})");
    EXPECT_EQ(lines[5], R"({"process_info":{}})");
    EXPECT_EQ(lines[7], R"({"host":{}})");
    EXPECT_EQ(lines[8], R"({"executable":{}})");
    EXPECT_EQ(lines[17], R"({"storage":{}})");
    EXPECT_TRUE(FLCrashFile(config_.recordPath).isValid());
}

// The list is the one taken last: empty before any, then the process table as it was.
TEST_F(CrashRecordTest, TheExternalProcessListIsTheOneTakenLast) {
    FLContext* context = FLContext::setUp(config_);
    ASSERT_NE(context, nullptr);
    // Writes a new record on each call. If the count is off it returns an empty text, so the
    // caller's check fails instead of indexing past the end.
    const auto processesLine = [&] {
        EXPECT_TRUE(FLCrashRecord::write(*context, {nullptr, 0, false, nullptr}, source_));
        const auto lines = recordLines();
        return lines.size() == 21u ? lines[6] : std::string();
    };
    EXPECT_EQ(processesLine(), R"({"external_process_info":[]})");

    // Looks for the pid and the name as one entry, since a child that has forked but not yet run
    // its program has its own pid with the parent's name.
    const auto listed = [&](pid_t pid, const std::string& name) {
        const std::string entry = "{\"pid\":" + std::to_string(pid) + ",\"name\":\"" + name + "\"}";
        return processesLine().find(entry) != std::string::npos;
    };
    // The kernel cuts this name to 15 characters, so it is read from there rather than derived
    // from the program's path.
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    context->takeExternalProcessList();
    EXPECT_TRUE(listed(::getpid(), self));
    // tail prints the file's line only once it runs as itself: until then the child bears our name.
    const std::string readyFile = dir_ + "/ready";
    std::ofstream(readyFile) << "ready\n";
    pf::test::ChildProcess tail({"tail", "-n", "1", "-f", readyFile}, pf::test::ChildProcess::Output::Capture,
                                pf::test::ChildProcess::Output::Discard);
    ASSERT_TRUE(tail.waitForLine(pf::test::ChildProcess::Stream::Out, "ready", std::chrono::seconds(10)));
    // tail is running by now, but writing a record does not refresh the list: tail shows up only
    // after the next take.
    EXPECT_FALSE(listed(tail.pid(), "tail"));
    context->takeExternalProcessList();
    EXPECT_TRUE(listed(tail.pid(), "tail"));
    EXPECT_TRUE(listed(::getpid(), self));
    // Whatever else runs on the machine, every entry must parse, with a number as pid and a text
    // as name.
    const std::string check =
        "import json,sys\n"
        "lines=[json.loads(l) for l in open(sys.argv[1],'rb')]\n"
        "ps=lines[6]['external_process_info']\n"
        "sys.exit(0 if ps and all(type(p['pid'])==int and type(p['name'])==str for p in ps) else 1)\n";
    EXPECT_EQ(pf::test::runCommand({"python3", "-c", check, config_.recordPath}), 0);
}

TEST_F(CrashRecordTest, AttributesAreLimitedRotatedAndCut) {
    FLContext* context = FLContext::setUp(config_);
    ASSERT_NE(context, nullptr);
    // Fills the 64 slots with k0 to k63. Setting k3 again overwrites slot 3 in place and the count
    // stays. k64 is new and finds the table full, so it takes slot 0, the oldest, and the next new
    // key, "long", takes slot 1.
    for (int i = 0; i < 64; ++i) context->setCustomAttribute("v" + std::to_string(i), "k" + std::to_string(i));
    context->setCustomAttribute("again", "k3");
    EXPECT_EQ(context->attributeCount(), 64u);
    EXPECT_STREQ(context->attribute(3).value, "again");
    context->setCustomAttribute("new", "k64");
    EXPECT_EQ(context->attributeCount(), 64u);
    EXPECT_STREQ(context->attribute(0).key, "k64");
    context->setCustomAttribute(std::string(2000, 'x'), "long");
    // The limit counts characters without the terminating zero, so the 2000 characters are cut to
    // exactly that length as strlen sees it.
    EXPECT_EQ(std::strlen(context->attribute(1).value), FLContext::kAttributeValueLimit);

    FLContext* early = FLContext::create(config_);
    early->setCustomAttribute("v", "k");
    EXPECT_EQ(early->attributeCount(), 0u);  // not ready: ignored
}

} // namespace
} // namespace faultline
