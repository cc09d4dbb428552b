#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLCrashFile.h"
#include "Faultline/FLDebugLog.h"
#include "Faultline/FLRecordReader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunCommand.h"

extern "C" [[gnu::noinline]] int faultlineSymbolicationTarget(int x) { return x * 3 + 1; }

namespace faultline {
namespace {

constexpr const char* kImageUUID = "00112233445566778899AABBCCDDEEFF";
constexpr std::uint64_t kRecordedBase = 0x100000;

struct Fixture {
    std::uint64_t targetAddress;  // where the target function lay in the recorded process
    std::uint64_t thisBase;       // the test binary's load address now
};

Fixture symbolFixture() {
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&faultlineSymbolicationTarget), &info), 0);
    const auto base = reinterpret_cast<std::uint64_t>(info.dli_fbase);
    return {kRecordedBase + reinterpret_cast<std::uint64_t>(&faultlineSymbolicationTarget) - base + 4, base};
}

// The 21 lines of a record from a SIGSEGV, with the strings a crash can carry.
std::vector<std::string> recordLines(std::uint64_t frameAddress) {
    const std::string address = std::to_string(frameAddress);
    return {
        R"({"schema":{"version":1,"expected_lines":21}})",
        R"({"mach_exception":{}})",
        R"({"signal":{"number":11,"code":1,"address":16,"name":"SIGSEGV","code_name":"SEGV_MAPERR","preexisting_handlers":true,"errno":0}})",
        R"({"identity":{"generator":"Faultline iOS SDK/2.2.10","api_key":"key\"1\\","identifier":"5F3A1B2C03E7-0001-1A2B-616263646566","started_at":1797181200,"ended_at":1797181260,"install_id":"INSTALL-1"}})",
        R"({"build":{"config":"Debug","compiler":"gcc","debug":true,"arc":true,"os_max":0,"os_min":0}})",
        R"({"process_info":{"pid":4242,"name":"tre\"vlin","parent_pid":1,"parent_name":"init","debugger":false,"dyld_insert":false}})",
        R"({"external_process_info":[{"pid":7,"name":"avahi-daemon"}]})",
        R"({"host":{"model":"iPhone7,2","machine":"N61AP","locale":"en_GB","os_build":"6.1.0","os_version":"12","platform":"iOS","platform_code":1,"cores":8,"vendor_internal":false,"device_orientation":1,"ui_orientation":1,"battery_level":"0.5","charging_state":0,"proximity_on":false,"is_backgrounded":false}})",
        R"({"executable":{"path":"/opt/trevlin\\bin","uuid":"00112233445566778899AABBCCDDEEFF","address":1048576,"size":268435456,"encrypted":false,"bundle_id":"com.example.trevlin","version":"42","display_version":"4.2","architecture":"x86_64","uuids":"","archs":"","dev_platform":"native","dev_platform_version":"1"}})",
        R"({"binary_images":[{"path":"/opt/trevlin\\bin","uuid":"00112233445566778899AABBCCDDEEFF","address":1048576,"size":268435456},{"path":"/lib/gone.so","uuid":"ffeeddccbbaa99887766554433221100","address":536870912,"size":4096}]})",
        R"({"exception":{"name":"std::runtime_error","reason":"bad%20%22thing%22","backtrace":[{"address":)" + address + R"(}]}})",
        R"({"threads":[[{"address":536870916}],[{"address":)" + address + R"(},{"address":7}]],"crashed_thread":1,"thread_count":2})",
        R"({"thread_state":{"rip":)" + address + R"(,"rsp":140737488346112}})",
        R"({"process_stats":{"active":100,"inactive":20,"wired":3,"freeMem":1000,"virtual":5,"resident":6,"user_time":7,"sys_time":8}})",
        R"({"thread_names":["main","worker \"2\""]})",
        R"({"dispatch_queue_names":["com.apple.main-thread","queue\\label"]})",
        R"({"runtime":{"objc_selector":""}})",
        R"({"storage":{"free":400,"total":1000}})",
        R"({"user":{"name":"Ann%20O%27Neil","id":"u%2F1","email":"ann%40example.org"}})",
        R"({"log":{"last_offset":0}})",
        R"({"custom_attributes":{"plan":"gold%20%5Cplus","broken":"%zz"}})",
    };
}

class CrashFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "flcrash-" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string writeRecord(const std::vector<std::string>& lines, const std::string& name = "record") {
        const std::string path = dir_ + "/" + name + ".flrecord";
        std::ofstream out(path, std::ios::binary);
        for (const auto& line : lines) out << line << '\n';
        return path;
    }

    // The session file as protoc's text format, decoded with the schema by protoc itself.
    std::string decode(const std::string& sessionPath) {
        const std::string text = sessionPath + ".txt";
        const std::string command = "protoc --proto_path='" FAULTLINE_SOURCE_ROOT "' --decode=Faultline.Session "
                                    "Faultline/Session.proto < '" + sessionPath + "' > '" + text + "'";
        EXPECT_EQ(pf::test::runCommand({"bash", "-c", command}), 0);
        std::ifstream in(text);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir_;
};

// A full disk or the process's end cuts the last line short: with a member or the line's end
// gone it is no whole line, and the record falls short of its count as with a missing line.
TEST_F(CrashFileTest, ValidityFollowsTheLineCount) {
    const auto lines = recordLines(16);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool valid;
    };
    std::vector<std::string> withoutStats = lines;
    withoutStats.erase(withoutStats.begin() + 13);
    // The last line as the writer left it when the disk filled `at` bytes into it.
    const auto cutAt = [&lines](const std::string& at) {
        std::vector<std::string> cut = lines;
        cut.back() = lines.back().substr(0, lines.back().find(at) + at.size());
        return cut;
    };
    std::vector<std::string> extra = lines;
    extra.push_back(R"({"extra":{}})");
    const Case cases[] = {
        {"21 lines", lines, true},
        {"process_stats missing", withoutStats, false},
        {"last line missing", std::vector<std::string>(lines.begin(), lines.begin() + 20), false},
        {"last line cut inside a value", cutAt(R"("plan":"go)"), false},
        {"last line cut after a member", cutAt(R"("plan":"gold%20%5Cplus",)"), false},
        {"last line cut before its end", cutAt(R"("broken":"%zz"})"), false},
        {"22 lines", extra, false},
    };
    for (const auto& c : cases) {
        for (const bool lastNewline : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (lastNewline ? "" : ", without the last newline"));
            const std::string path = writeRecord(c.lines);
            if (!lastNewline) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
            FLCrashFile file(path);
            EXPECT_EQ(file.isValid(), c.valid);
            const std::string session = dir_ + "/out.fl";
            std::remove(session.c_str());
            EXPECT_EQ(file.writeFLFileToPath(session), c.valid);
            EXPECT_EQ(::access(session.c_str(), F_OK) == 0, c.valid);
        }
    }
}

TEST_F(CrashFileTest, AccessorsReadTheMergedLines) {
    FLCrashFile file(writeRecord(recordLines(16)));
    EXPECT_EQ(file.identifier(), "5f3a1b2c03e700011a2b616263646566");
    EXPECT_EQ(file.bundleVersion(), "42");
    EXPECT_EQ(file.bundleShortVersionString(), "4.2");
    EXPECT_EQ(file.crashedOnDate(), 1797181260u);
    EXPECT_EQ(file.mainExecutableUUID(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(file.architecture(), FLArchitecture::X86_64);
    EXPECT_EQ(file.deviceId(), std::nullopt);
    EXPECT_EQ(file.fontToken(), std::nullopt);
    EXPECT_EQ(file.customKeys(), (std::map<std::string, std::string>{{"plan", "gold \\plus"}}));
    EXPECT_EQ(file.crashData()["identity"]["api_key"], pf::Value("key\"1\\"));
    EXPECT_EQ(file.logFilePath(), dir_ + "/record.fllog");
}

TEST_F(CrashFileTest, FramesAreNamedOnlyInImagesLoadedNowWithTheSameUUID) {
    const Fixture fixture = symbolFixture();
    FLCrashFile file(writeRecord(recordLines(fixture.targetAddress)));
    file.symbolicateWithUUIDMap({{"00112233445566778899aabbccddeeff", fixture.thisBase}});
    ASSERT_EQ(file.threads().size(), 2u);
    const FLThread& crashed = file.threads()[1];
    EXPECT_TRUE(crashed.crashed());
    EXPECT_FALSE(file.threads()[0].crashed());
    ASSERT_EQ(crashed.frames.size(), 2u);
    EXPECT_EQ(crashed.frames[0].symbol, "faultlineSymbolicationTarget");
    EXPECT_EQ(crashed.frames[0].offset, 4u);
    EXPECT_EQ(crashed.frames[0].importance, FLThread::kCrashedImportance);
    EXPECT_EQ(crashed.frames[1].symbol, std::nullopt);  // in no image
    // The image at 0x20000000 is not loaded now: the frame keeps its address alone.
    EXPECT_EQ(file.threads()[0].frames[0].symbol, std::nullopt);
    EXPECT_EQ(file.threads()[0].frames[0].address, 536870916u);
    EXPECT_EQ(crashed.pthreadName, "worker \"2\"");
    EXPECT_EQ(crashed.dispatchQueueName, "queue\\label");
    EXPECT_EQ(crashed.registers,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"rip", fixture.targetAddress}, {"rsp", 140737488346112u}}));
    EXPECT_TRUE(file.threads()[0].registers.empty());
    ASSERT_EQ(file.exceptionFrames().size(), 1u);
    EXPECT_EQ(file.exceptionFrames()[0].symbol, "faultlineSymbolicationTarget");
}

TEST_F(CrashFileTest, AnImageRangeEndsBeforeItsUpperBound) {
    const Fixture fixture = symbolFixture();
    const std::uint64_t end = fixture.targetAddress - 4;  // the target's first byte
    std::vector<std::string> lines = recordLines(end);
    // An image ending exactly where the target starts, listed first, with another UUID.
    lines[9] = R"({"binary_images":[{"path":"/lib/before.so","uuid":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","address":)" +
               std::to_string(end - 64) + R"(,"size":64},{"path":"bin","uuid":")" + kImageUUID +
               R"(","address":1048576,"size":268435456}]})";
    FLCrashFile file(writeRecord(lines));
    file.symbolicateWithUUIDMap({{"00112233445566778899aabbccddeeff", fixture.thisBase},
                                 {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0x10}});
    ASSERT_EQ(file.threads().size(), 2u);
    EXPECT_EQ(file.threads()[1].frames[0].symbol, "faultlineSymbolicationTarget");
    EXPECT_EQ(file.threads()[1].frames[0].offset, 0u);
}

TEST_F(CrashFileTest, SessionFileDecodesWithTheSchema) {
    const Fixture fixture = symbolFixture();
    const std::string record = writeRecord(recordLines(fixture.targetAddress));
    {
        std::ofstream log(dir_ + "/record.fllog");
        log << "last words";
    }
    FLCrashFile file(record);
    file.symbolicateWithUUIDMap({{"00112233445566778899aabbccddeeff", fixture.thisBase}});
    const std::string session = dir_ + "/session.fl";
    ASSERT_TRUE(file.writeFLFileToPath(session));
    struct stat info{};
    ASSERT_EQ(::stat(session.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string text = decode(session);
    const char* expected[] = {
        "generator: \"Faultline iOS SDK/2.2.10\"",
        "identifier: \"5f3a1b2c03e700011a2b616263646566\"",
        "started_at: 1797181200",
        "ended_at: 1797181260",
        "crashed: true",
        "api_key: \"key\\\"1\\\\\"",
        "name: \"tre\\\"vlin\"",
        "pid: 4242",
        "path: \"/opt/trevlin\\\\bin\"",
        "generator_type: IOS_SDK",
        "delivery_mechanism: DEVELOPER",
        "installation_uuid: \"INSTALL-1\"",
        "arch: X86_64",
        "model: \"iPhone7,2\"",
        "ram: 1123",
        "disk_space: 1000",
        "identifier: \"u/1\"",
        "name: \"Ann O\\'Neil\"",
        "type: \"crash\"",
        "name: \"SIGSEGV\"",
        "code: \"SEGV_MAPERR\"",
        "symbol: \"faultlineSymbolicationTarget\"",
        "name: \"worker \\\"2\\\"\"",
        "alternate_name: \"queue\\\\label\"",
        "name: \"rip\"",
        "type: \"std::runtime_error\"",
        "reason: \"bad \\\"thing\\\"\"",
        "key: \"plan\"",
        "value: \"gold \\\\plus\"",
        "name: \"avahi-daemon\"",
        "ram_used: 123",
        "disk_used: 600",
        "content: \"last words\"",
        "uuid: \"00112233445566778899aabbccddeeff\"",
    };
    for (const char* fragment : expected) EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
    EXPECT_EQ(text.find("key: \"broken\""), std::string::npos);
    EXPECT_EQ(text.find("udid"), std::string::npos);
}

// A key holding a NUL would come out of the session cut at it, as a second entry for the key
// before the NUL; it is left out, and that key keeps its own value.
TEST_F(CrashFileTest, AKeyHoldingANulIsLeftOutOfTheSession) {
    auto lines = recordLines(16);
    lines[20] = R"({"custom_attributes":{"plan":"gold","plan%00x":"silver","%00":"lead"}})";
    FLCrashFile file(writeRecord(lines));
    const std::string session = dir_ + "/session.fl";
    ASSERT_TRUE(file.writeFLFileToPath(session));
    const std::string text = decode(session);
    std::size_t keys = 0;
    for (auto at = text.find(" key: "); at != std::string::npos; at = text.find(" key: ", at + 1)) ++keys;
    EXPECT_EQ(keys, 1u) << text;
    EXPECT_NE(text.find("key: \"plan\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("value: \"gold\""), std::string::npos) << text;
    EXPECT_EQ(text.find("silver"), std::string::npos) << text;
    EXPECT_EQ(text.find("lead"), std::string::npos) << text;
}

TEST_F(CrashFileTest, SignalFallsBackToTheMachException) {
    std::vector<std::string> lines = recordLines(16);
    lines[1] = R"({"mach_exception":{"exception":1,"code":1,"subcode":48879,"name":"EXC_BAD_ACCESS","code_name":"KERN_INVALID_ADDRESS","original_ports":0}})";
    lines[2] = R"({"signal":{"preexisting_handlers":false,"errno":0}})";
    FLCrashFile file(writeRecord(lines));
    file.symbolicateWithUUIDMap({});
    const std::string session = dir_ + "/mach.fl";
    ASSERT_TRUE(file.writeFLFileToPath(session));
    const std::string text = decode(session);
    EXPECT_NE(text.find("signal {\n        name: \"EXC_BAD_ACCESS\"\n        code: \"KERN_INVALID_ADDRESS\"\n        address: 48879\n"),
              std::string::npos)
        << text;
}

// A damaged record may hold any platform code. One the schema does not name is sent as
// "other": a reader would take it for no platform, and the field is required.
TEST_F(CrashFileTest, APlatformCodeOutOfTheEnumsRangeIsSentAsOther) {
    const struct {
        const char* code;
        const char* platform;
    } cases[] = {
        {"1", "platform: IPHONE_OS"},
        {"1000", "platform: OTHER"},
        {"7", "platform: OTHER"},
        {"2147483648", "platform: OTHER"},
        {"1099511627776", "platform: OTHER"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = recordLines(16);
        const std::string known = R"("platform_code":1,)";
        lines[7].replace(lines[7].find(known), known.size(), std::string(R"("platform_code":)") + c.code + ",");
        FLCrashFile file(writeRecord(lines));
        file.symbolicateWithUUIDMap({});
        const std::string session = dir_ + "/platform.fl";
        ASSERT_TRUE(file.writeFLFileToPath(session)) << c.code;
        const std::string text = decode(session);
        EXPECT_NE(text.find(c.platform), std::string::npos) << c.code << "\n" << text;
        std::remove(session.c_str());
    }
}

// Conversion at start: a record the writer cannot have made goes to invalid/ under its own
// name, and nothing lands outside prepared/ and invalid/. In a child, as a reader recursing
// once per bracket would end the process, and a record left in place would end every launch.
TEST_F(CrashFileTest, ConversionSendsForgedRecordsToInvalid) {
    const auto lines = recordLines(16);
    const auto withIdentifier = [&](const std::string& identifier) {
        std::vector<std::string> forged = lines;
        forged[3] = R"({"identity":{"identifier":")" + identifier + R"(","ended_at":1797181260}})";
        return forged;
    };
    std::vector<std::string> deepInside = lines;
    deepInside[10] = R"({"exception":{"backtrace":)" + std::string(30000, '[') + std::string(30000, ']') + "}}";
    // Whole records grown with trailing blanks to the given size, each with its own session.
    const auto ofSize = [&](const std::string& identifier, std::uintmax_t bytes) {
        std::vector<std::string> grown = withIdentifier(identifier);
        std::uintmax_t size = 0;
        for (const auto& line : grown) size += line.size() + 1;
        grown.push_back(std::string(bytes - size - 1, ' '));
        return grown;
    };
    const struct {
        const char* name;
        std::vector<std::string> lines;
        const char* converted;  // the session file's name in prepared/; null: the record moves to invalid/
    } cases[] = {
        {"whole", lines, "5f3a1b2c03e700011a2b616263646566.fl"},
        {"nesting", {R"({"a":)" + std::string(50000, '[')}, nullptr},
        {"nesting-inside", deepInside, nullptr},
        {"climbing", withIdentifier("../x"), nullptr},
        {"absolute", withIdentifier(dir_ + "/x"), nullptr},
        {"short", withIdentifier("5F3A1B2C03E7-0001-1A2B-6162636465"), nullptr},
        {"not-hex", withIdentifier("5F3A1B2C03E7-0001-1A2B-61626364656G"), nullptr},
        {"at-the-cap", ofSize("00000000-0000-0000-0000-00000000000a", FLCrashFile::kMaxFileBytes),
         "0000000000000000000000000000000a.fl"},
        {"past-the-cap", ofSize("00000000-0000-0000-0000-00000000000b", FLCrashFile::kMaxFileBytes + 1), nullptr},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        writeRecord(c.lines, c.name);
        expected.insert(c.converted ? std::string("prepared/") + c.converted : std::string("invalid/") + c.name + ".flrecord");
    }
    EXPECT_EXIT(
        {
            FLCrashCapture::convertRecords(dir_, "");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
        if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), dir_).string());
    }
    EXPECT_EQ(files, expected);
}

// Every value a parse holds, the containers' own included.
std::size_t valueCount(const pf::Value& value) {
    std::size_t count = 1;
    if (const auto* items = value.asArray()) {
        for (const auto& item : *items) count += valueCount(item);
    }
    if (const auto* members = value.asDictionary()) {
        for (const auto& [key, member] : *members) count += valueCount(member);
    }
    return count;
}

// The largest record the writer makes: every thread at its frame limit, every image, process,
// backtrace frame and attribute it keeps.
std::vector<std::string> largestRecord() {
    std::vector<std::string> lines = recordLines(16);
    const auto joined = [](int count, const std::function<std::string(int)>& item) {
        std::string text;
        for (int i = 0; i < count; ++i) text += (i > 0 ? "," : "") + item(i);
        return text;
    };
    const std::string frame = R"({"address":18446744073709551615})";
    const std::string thread = "[" + joined(512, [&](int) { return frame; }) + "]";
    lines[11] = R"({"threads":[)" + joined(128, [&](int) { return thread; }) + R"(],"crashed_thread":0,"thread_count":128})";
    lines[9] = R"({"binary_images":[)" + joined(512, [](int i) {
        return R"({"path":"/lib/)" + std::string(370, 'p') + R"(","uuid":"ffeeddccbbaa99887766554433221100","address":)" +
               std::to_string((1 << 20) | i) + R"(,"size":4096})";
    }) + "]}";
    lines[6] = R"({"external_process_info":[)" + joined(1024, [](int i) {
        return R"({"pid":)" + std::to_string(i) + R"(,"name":"kworker/u16:1-ev"})";
    }) + "]}";
    lines[10] = R"({"exception":{"name":"n","reason":")" + std::string(3072, 'r') + R"(","backtrace":[)" +
                joined(128, [](int) {
                    return R"({"address":7,"file":")" + std::string(159, 'f') + R"(","line":9,"symbol":")" +
                           std::string(159, 's') + R"("})";
                }) + "]}}";
    lines[20] = R"({"custom_attributes":{)" + joined(64, [](int i) {
        return "\"" + std::to_string(i) + std::string(250, 'k') + R"(":")" + std::string(1023, 'v') + "\"";
    }) + "}}";
    return lines;
}

// A record within the file cap holds at most so many values in the reader whatever it is
// made of (one-digit numbers, empty containers, many keys), as it would otherwise take some
// hundred times its size; the largest genuine record still reads whole.
TEST_F(CrashFileTest, ARecordsValuesAreBoundedAndTheLargestGenuineOneReadsWhole) {
    const std::vector<std::string> lines = recordLines(16);
    // The threads line filled with items to the file cap; `item` appends the i-th.
    const auto filled = [&](const char* open, const std::function<void(std::string&, std::size_t)>& item, const char* close) {
        std::vector<std::string> grown = lines;
        std::size_t room = FLCrashFile::kMaxFileBytes - std::strlen(close);
        for (const auto& line : grown) room -= line.size() + 1;
        room += grown[11].size();
        std::string text = open;
        text.reserve(room);
        for (std::size_t i = 0;; ++i) {
            const std::size_t before = text.size();
            if (i > 0) text += ',';
            item(text, i);
            if (text.size() >= room) {
                text.resize(before);
                break;
            }
        }
        grown[11] = text + close;
        return grown;
    };
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool whole;
    } cases[] = {
        {"largest", largestRecord(), true},
        {"digits", filled(R"({"threads":[)", [](std::string& text, std::size_t) { text += '0'; }, "]}"), false},
        {"empty-objects", filled(R"({"threads":[)", [](std::string& text, std::size_t) { text += "{}"; }, "]}"), false},
        {"keys", filled(R"({"threads":{)", [](std::string& text, std::size_t i) { text += "\"" + std::to_string(i) + "\":0"; }, "}}"), false},
    };
    for (const auto& c : cases) {
        const std::string path = writeRecord(c.lines, c.name);
        ASSERT_LE(std::filesystem::file_size(path), FLCrashFile::kMaxFileBytes) << c.name;
        FLCrashFile file(path);
        EXPECT_LE(valueCount(file.crashData()), FLRecordReader::kMaxValues + FLCrashFile::kMaxLines + 2) << c.name;
        if (!c.whole) continue;
        EXPECT_TRUE(file.isValid()) << c.name;
        const pf::Value& threads = file.crashData()["threads"];
        EXPECT_EQ(threads.at(127).at(511), pf::Value(pf::Dictionary{{"address", pf::Value(-1LL)}})) << c.name;
        EXPECT_EQ(file.sortedBinaryImageData().size(), 512u) << c.name;
        EXPECT_EQ(file.customKeys().size(), 64u) << c.name;
        EXPECT_EQ(file.crashData()["external_process_info"].at(1023)["pid"], pf::Value(1023)) << c.name;
        EXPECT_EQ(file.crashData()["exception"]["backtrace"].at(127)["line"], pf::Value(9)) << c.name;
    }
}

// A record dropped at the start is logged as the controller's drops are, so a report that
// never came can be traced; the one converted is not named.
TEST_F(CrashFileTest, ARecordMovedToInvalidAtTheStartIsLogged) {
    std::vector<std::string> damaged = recordLines(16);
    damaged.pop_back();
    writeRecord(recordLines(16), "whole");
    writeRecord(damaged, "damaged");
    flSetDebugMode(true);
    {
        pf::test::LogCapture log;
        EXPECT_EQ(FLCrashCapture::convertRecords(dir_, ""), 1);
        EXPECT_EQ(log.count("Unable to process flrecord file " + dir_ + "/damaged.flrecord"), 1u);
        EXPECT_FALSE(log.contains("whole.flrecord"));
    }
    flSetDebugMode(false);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/invalid/damaged.flrecord"));
}

// A damaged record found at the start goes to invalid/ with its crash log in the same launch;
// a file of the same name still waiting there to be sent is kept beside it, not replaced.
TEST_F(CrashFileTest, ADamagedRecordGoesToInvalidWithItsLogBesideWhatWaitsThere) {
    const struct {
        const char* name;
        bool log;
        std::vector<std::string> waiting;  // in invalid/ before the start
        std::set<std::string> after;       // every file under the folder afterwards
    } cases[] = {
        {"alone", true, {}, {"invalid/damaged.flrecord", "invalid/damaged.fllog"}},
        {"without a log", false, {}, {"invalid/damaged.flrecord"}},
        {"record and log waiting", true, {"damaged.flrecord", "damaged.fllog"},
         {"invalid/damaged.flrecord", "invalid/damaged.fllog", "invalid/damaged-1.flrecord", "invalid/damaged-1.fllog"}},
        {"two records waiting", false, {"damaged.flrecord", "damaged-1.flrecord"},
         {"invalid/damaged.flrecord", "invalid/damaged-1.flrecord", "invalid/damaged-2.flrecord"}},
    };
    std::vector<std::string> damaged = recordLines(16);
    damaged.pop_back();
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/invalid");
        for (const auto& name : c.waiting) std::ofstream(dir_ + "/invalid/" + name) << "waiting";
        writeRecord(damaged, "damaged");
        if (c.log) std::ofstream(dir_ + "/damaged.fllog") << "last words";
        EXPECT_EQ(FLCrashCapture::convertRecords(dir_, ""), 0) << c.name;
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
            if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), dir_).string());
        }
        EXPECT_EQ(files, c.after) << c.name;
        for (const auto& name : c.waiting) {
            std::ifstream in(dir_ + "/invalid/" + name);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "waiting") << c.name << ": " << name;
        }
    }
}

// A pipe in the place of a record or of its log is passed over at once: opened to be read,
// it would hold the launch until something wrote to it.
TEST_F(CrashFileTest, APipeInPlaceOfARecordOrItsLogIsPassedOver) {
    const struct {
        const char* pipe;
        int converted;
        const char* left;  // where the pipe is after the conversion; null: gone
    } cases[] = {
        {"pipe.flrecord", 0, "invalid/pipe.flrecord"},
        {"record.fllog", 1, nullptr},  // went with its converted record
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        if (c.converted == 1) writeRecord(recordLines(16));
        const std::string pipe = dir_ + "/" + c.pipe;
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << c.pipe;
        auto conversion = std::async(std::launch::async, [this] { return FLCrashCapture::convertRecords(dir_, ""); });
        const bool done = conversion.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!done) {
            // Lets a reader stuck in its open go on, so that the test ends.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(done) << c.pipe;
        EXPECT_EQ(conversion.get(), c.converted) << c.pipe;
        if (c.left != nullptr) {
            EXPECT_TRUE(std::filesystem::is_fifo(dir_ + "/" + c.left)) << c.pipe;
        } else {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pipe))) << c.pipe;
        }
    }
}

// A converted record's crash log is inside its session; left beside the record, the
// controller would take it for a report of its own and upload it as invalid. The running
// log and this run's record with its log stay.
TEST_F(CrashFileTest, AConvertedRecordTakesItsLogAlong) {
    writeRecord(recordLines(16), "earlier");
    const std::string current = writeRecord(recordLines(16), "current");
    for (const char* name : {"earlier.fllog", "current.fllog", "session.fllog"}) {
        std::ofstream log(dir_ + "/" + name);
        log << "last words of " << name;
    }
    EXPECT_EQ(FLCrashCapture::convertRecords(dir_, current), 1);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
        if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), dir_).string());
    }
    const std::string session = "prepared/5f3a1b2c03e700011a2b616263646566.fl";
    EXPECT_EQ(files, (std::set<std::string>{session, "current.flrecord", "current.fllog", "session.fllog"}));
    EXPECT_NE(decode(dir_ + "/" + session).find("content: \"last words of earlier.fllog\""), std::string::npos);
}

// A converted record's session file and the prepared folder made for it reach the disk before
// the record and its log are deleted: a power loss then leaves the record or its session,
// never neither.
TEST_F(CrashFileTest, ASessionIsOnDiskBeforeItsRecordGoes) {
    const std::string record = writeRecord(recordLines(16));
    std::ofstream(dir_ + "/record.fllog") << "last words";
    const std::string session = dir_ + "/prepared/5f3a1b2c03e700011a2b616263646566.fl";
    // Each folder synced, with whether the session, the record and its log stood then.
    std::vector<std::string> synced;
    FLCrashCapture::setDirectorySyncedHook([&](const std::string& directory) {
        synced.push_back(std::filesystem::relative(directory, dir_).string() +
                         (std::filesystem::exists(session) ? " session" : "") +
                         (std::filesystem::exists(record) ? " record" : "") +
                         (std::filesystem::exists(dir_ + "/record.fllog") ? " log" : ""));
    });
    EXPECT_EQ(FLCrashCapture::convertRecords(dir_, ""), 1);
    FLCrashCapture::setDirectorySyncedHook(nullptr);
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, (std::vector<std::string>{". session record log", "prepared session record log"}));
    EXPECT_FALSE(std::filesystem::exists(record));
}

// The crash log beside a record goes into its session up to the size cap; past it, the log is
// left out, as an unreadable one is, rather than read whole.
TEST_F(CrashFileTest, ALogPastTheCapIsLeftOutOfTheSession) {
    const struct {
        std::uintmax_t logBytes;
        bool included;
    } cases[] = {
        {FLCrashFile::kMaxFileBytes, true},
        {FLCrashFile::kMaxFileBytes + 1, false},
    };
    const std::string record = writeRecord(recordLines(16));
    for (const auto& c : cases) {
        {
            std::ofstream log(dir_ + "/record.fllog", std::ios::binary | std::ios::trunc);
            log << std::string(c.logBytes, 'w');
        }
        FLCrashFile file(record);
        file.symbolicateWithUUIDMap({});
        const std::string session = dir_ + "/logged.fl";
        ASSERT_TRUE(file.writeFLFileToPath(session)) << c.logBytes;
        const std::uintmax_t size = std::filesystem::file_size(session);
        EXPECT_EQ(size > c.logBytes, c.included) << c.logBytes << " gave " << size;
        EXPECT_LT(size, c.included ? c.logBytes + 4096 : 4096) << c.logBytes;
    }
}

// Writes the record's session to a regular file and through a pipe whose write a signal cuts
// short; ends the (child) process with 0 when the pipe carried the whole session and the write
// said so. Ending the child at once leaves no write waiting on the pipe.
[[noreturn]] void writeThroughAnInterruptedPipe(const std::string& record, const std::string& whole, const std::string& piped) {
    struct sigaction action{};
    action.sa_handler = [](int) {};  // no SA_RESTART: the write returns what it wrote
    ::sigaction(SIGUSR1, &action, nullptr);
    FLCrashFile file(record);
    file.symbolicateWithUUIDMap({});
    if (!file.writeFLFileToPath(whole)) std::_Exit(2);
    const int reader = ::open(piped.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) std::_Exit(3);
    std::promise<pthread_t> started;
    auto writerThread = started.get_future();
    auto writing = std::async(std::launch::async, [&] {
        started.set_value(::pthread_self());
        return file.writeFLFileToPath(piped);
    });
    const auto readable = [reader] {
        pollfd ready{reader, POLLIN, 0};
        return ::poll(&ready, 1, 10000) == 1;
    };
    // Bytes in the pipe: the write has begun, and it cannot end before they are read.
    if (!readable()) std::_Exit(4);
    ::pthread_kill(writerThread.get(), SIGUSR1);
    std::string received;
    char buffer[65536];
    for (;;) {
        if (!readable()) std::_Exit(5);
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got == 0) break;
        if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    }
    if (!writing.get()) std::_Exit(6);
    std::ifstream in(whole, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::_Exit(received == expected && expected.size() > 256 * 1024 ? 0 : 7);
}

// A write that takes only part of the session (interrupted by a signal here, with a pipe in the
// file's place) is carried on until the whole message is out. In a child, for the handler.
TEST_F(CrashFileTest, ASessionWrittenInPartsArrivesWhole) {
    const std::string record = writeRecord(recordLines(16));
    {
        // Makes the session larger than what a pipe holds, so that the write waits for the reader.
        std::ofstream log(dir_ + "/record.fllog", std::ios::binary);
        log << std::string(256 * 1024, 'w');
    }
    const std::string whole = dir_ + "/whole.fl";
    const std::string piped = dir_ + "/piped.fl";
    ASSERT_EQ(::mkfifo(piped.c_str(), 0600), 0);
    EXPECT_EXIT(writeThroughAnInterruptedPipe(record, whole, piped), testing::ExitedWithCode(0), "");
}

// A session file that could not be written whole is not left to be uploaded as a report;
// the record stays for the next launch. In a child, as the file size limit is the process's.
TEST_F(CrashFileTest, ASessionFileCutShortIsNotLeftInPrepared) {
    const std::string record = writeRecord(recordLines(16));
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}}) {
        EXPECT_EXIT(
            {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit size{};
                ::getrlimit(RLIMIT_FSIZE, &size);
                size.rlim_cur = limit;
                ::setrlimit(RLIMIT_FSIZE, &size);
                std::_Exit(FLCrashCapture::convertRecords(dir_, "") == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << limit;
        EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/prepared")) << limit;
        EXPECT_TRUE(std::filesystem::exists(record)) << limit;
    }
}

TEST(FLStackFrameTest, DescriptionWithAndWithoutFile) {
    FLStackFrame frame = FLStackFrame::stackFrameWithAddress(0x1f);
    frame.symbol = "main";
    frame.lineNumber = 3;
    EXPECT_EQ(frame.description(), "{[0x1f + 3] main}");
    frame.fileName = "main.cpp";
    EXPECT_EQ(frame.description(), "{[0x1f] main.cpp - main:3}");
}

} // namespace
} // namespace faultline
