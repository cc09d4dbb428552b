/*
 * Tests the writer of one-line JSON records and the reader that takes them back. The writer's
 * calls follow the nesting of the output: sectionStart begins the line's outer object and names a
 * member, the open and close calls nest inside it, and endLine closes the object and adds the
 * newline. The results are compared byte for byte, parsed by Python or read back with
 * FLRecordReader. One test writes into a full pipe while signals interrupt it, and the reader's
 * own tests feed it whole and damaged lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include "Faultline/FLRecordReader.h"
#include "Faultline/FLRecordStream.h"
#include "tests/Faultline/RecordFile.h"
#include "tests/support/RunCommand.h"

namespace faultline {
namespace {

using test::RecordFile;

// Gives the first line only, or nothing when no object can be read. The descriptor belongs to this
// function, which closes it after the read.
std::optional<pf::Dictionary> readBack(const RecordFile& file) {
    const int fd = file.openForReading();
    FLRecordReader reader(fd);
    auto line = reader.readLine();
    ::close(fd);
    return line;
}

// Used for both the reference file and the pipe, so the two get identical calls and their bytes
// can be compared. The long line exceeds the 4096 bytes asked for the pipe, and the short one
// after it shows whether output still follows in order.
void writeSomeLines(FLRecordStream& s) {
    const std::string longText(6000, 'x');  // goes out a buffer at a time
    for (const char* text : {"first", longText.c_str(), "last"}) {
        s.sectionStart("line");
        s.openObject();
        s.stringMember("text", text);
        s.closeObject();
        s.endLine();
    }
}

// At file scope because a lambda used as a signal handler cannot capture anything.
int ticks[2] = {-1, -1};  // the timer's handler writes a byte to [1] each time it runs

// Writes lines into a pipe kept full while a timer interrupts the writer's write again and
// again, then reads them back: 0 when every byte came through, in order.
[[noreturn]] void writeThroughInterruptedWrites() {
    // Written before the timer is set, so these bytes are what an uninterrupted writer produces.
    RecordFile reference;
    {
        FLRecordStream s(reference.fd());
        writeSomeLines(s);
    }
    const std::string expected = reference.contents();
    int pipeFds[2];
    // The exit codes tell failures apart: 2 for no pipes, 3 and 4 for ten seconds without an
    // event, 1 for wrong bytes. The tick pipe is non-blocking so that neither the handler nor the
    // loop that counts ticks can get stuck on it.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::pipe2(ticks, O_CLOEXEC | O_NONBLOCK) != 0) std::_Exit(2);
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    // Full, so the writer's first write waits and the timer finds it there.
    ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    std::size_t filler = 0;
    // Single bytes leave no room unused. The count is kept because these bytes come out ahead of
    // the writer's: with a pipe of 4096 bytes, the record starts at offset 4096.
    for (char byte = 'f'; ::write(pipeFds[1], &byte, 1) == 1;) ++filler;
    ::fcntl(pipeFds[1], F_SETFL, 0);

    struct sigaction action {};
    action.sa_handler = [](int) {
        const char tick = 't';
        (void)!::write(ticks[1], &tick, 1);
    };  // no SA_RESTART: an interrupted write returns
    ::sigaction(SIGALRM, &action, nullptr);
    // Blocked before the thread is created, since a thread inherits its creator's mask. The signal
    // therefore cannot land in this thread's own poll and read calls.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writer alone takes the timer's signal
    std::thread writer([&] {
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        {
            // The stream ends with this block, before its descriptor is closed. That close is what
            // lets the reading loop see the end of the data.
            FLRecordStream s(pipeFds[1]);
            writeSomeLines(s);
        }
        ::close(pipeFds[1]);
    });
    // The first signal comes after 1000 microseconds and another every millisecond after that.
    itimerval every{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    // False after ten seconds, so a stuck writer ends in an exit code and not in a hang. A closed
    // pipe counts as readable too, and the read then returns 0.
    const auto readable = [](int fd) {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 10000) == 1;
    };
    char buffer[8192];
    // Twenty interruptions, or fewer when the writer gave up its lines and closed the pipe.
    for (int seen = 0; seen < 20;) {
        // The data pipe is not read here, which keeps the writer waiting. Its entry requests no
        // events, as the filler would make poll return at once; a hang-up is reported even when
        // not requested.
        pollfd events[2] = {{ticks[0], POLLIN, 0}, {pipeFds[0], 0, 0}};
        if (::poll(events, 2, 10000) < 1) std::_Exit(3);
        if (events[1].revents & POLLHUP) break;
        const ssize_t got = ::read(ticks[0], buffer, sizeof buffer);
        // Each tick is one byte, so a single read may account for several interruptions.
        if (got > 0) seen += static_cast<int>(got);
    }
    std::string received;
    for (;;) {
        if (!readable(pipeFds[0])) std::_Exit(4);
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got == 0) break;
        // A failed read is neither data nor the end, so the loop simply polls again.
        if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    }
    writer.join();
    // The sizes are compared first, which also guarantees that substr gets an offset within the
    // string.
    std::_Exit(received.size() == filler + expected.size() && received.substr(filler) == expected ? 0 : 1);
}

// A write a signal interrupts takes part of a line or none of it: the rest must follow, or the
// record misses a line, or its last line reads as whole with its end gone. A pipe kept full
// stands for a slow file system. In a child, for the timer and its handler.
TEST(FLRecordStreamTest, AnInterruptedWriteLosesNothing) {
    EXPECT_EXIT(writeThroughInterruptedWrites(), testing::ExitedWithCode(0), "");
}

TEST(FLRecordStreamTest, WritesLinesWithoutWhiteSpace) {
    struct Case {
        const char* name;
        void (*write)(FLRecordStream&);
        const char* bytes;
    };
    const Case cases[] = {
        {"storage", [](FLRecordStream& s) {
             s.sectionStart("storage");
             s.openObject();
             s.numberMember("free", 123);
             s.numberMember("total", 456);
             s.closeObject();
             s.endLine();
         }, "{\"storage\":{\"free\":123,\"total\":456}}\n"},
        {"empty object", [](FLRecordStream& s) {
             s.sectionStart("user");
             s.openObject();
             s.closeObject();
             s.endLine();
         }, "{\"user\":{}}\n"},
        {"null string and flag of 2", [](FLRecordStream& s) {
             s.sectionStart("x");
             s.openObject();
             // A null pointer becomes the text "(null)" and not JSON's null, at which the reader
             // would stop.
             s.stringMember("name", nullptr);
             // Only 1 is written as true.
             s.boolMember("two", 2);
             s.boolMember("one", 1);
             s.boolMember("zero", 0);
             s.closeObject();
             s.endLine();
         }, "{\"x\":{\"name\":\"(null)\",\"two\":false,\"one\":true,\"zero\":false}}\n"},
        {"numbers at both ends", [](FLRecordStream& s) {
             s.sectionStart("n");
             s.openObject();
             s.numberMember("zero", 0);
             // Must be printed as unsigned: as a signed number it would be -1, and the reader
             // stops at a minus sign.
             s.numberMember("max", std::numeric_limits<std::uint64_t>::max());
             s.closeObject();
             s.endLine();
         }, "{\"n\":{\"zero\":0,\"max\":18446744073709551615}}\n"},
        // Empty containers followed by siblings still get their commas.
        {"empty arrays among siblings", [](FLRecordStream& s) {
             s.sectionStart("threads");
             s.openArray();
             s.openArray();
             s.closeArray();
             s.openArray();
             s.openObject();
             s.numberMember("address", 16);
             s.closeObject();
             s.closeArray();
             s.closeArray();
             // Both arrays are closed by now, so this member joins the line's outer object beside
             // "threads".
             s.numberMember("crashed_thread", 1);
             s.endLine();
         }, "{\"threads\":[[],[{\"address\":16}]],\"crashed_thread\":1}\n"},
        {"string elements", [](FLRecordStream& s) {
             s.sectionStart("thread_names");
             s.openArray();
             s.stringElement("main");
             s.stringElement("");
             s.closeArray();
             s.endLine();
         }, "{\"thread_names\":[\"main\",\"\"]}\n"},
    };
    for (const auto& c : cases) {
        RecordFile file;
        FLRecordStream stream(file.fd());
        c.write(stream);
        // Read while the stream still exists, so endLine itself has to have handed over the bytes.
        EXPECT_EQ(file.contents(), c.bytes) << c.name;
        EXPECT_EQ(stream.depth(), 0) << c.name;
    }
}

struct Text {
    const char* name;
    std::string value;
};

// The values pass through c_str() and a command-line argument, so none may contain a NUL. The
// UTF-8 literal is split after \x9f because the escape would otherwise take the following e as
// another hex digit.
const Text kTexts[] = {
    {"plain", "com.example.queue"},
    {"quotes", "say \"hi\""},
    {"backslashes", "C:\\path\\to\\"},
    {"control characters", std::string("tab\there\nnew line\r\x01\x1f")},
    {"quote and backslash at the end", "end\\\""},
    {"multi-byte UTF-8", "Gr\xc3\xbc\xc3\x9f""e \xe2\x9c\x93 \xf0\x9f\x98\x80"},
    {"empty", ""},
};

TEST(FLRecordStreamTest, EveryStringSurvivesPythonsJsonAndOurReader) {
    for (const auto& text : kTexts) {
        RecordFile file;
        FLRecordStream stream(file.fd());
        // The same text serves as key, member value and array element, so escaping is tested in
        // all three places.
        stream.sectionStart(text.value.c_str());
        stream.openObject();
        stream.stringMember("s", text.value.c_str());
        stream.key("list");
        stream.openArray();
        stream.stringElement(text.value.c_str());
        stream.closeArray();
        stream.closeObject();
        stream.endLine();

        // A parser independent of ours, so an error shared by writer and reader cannot cancel
        // itself out. Counting the lines also catches a newline written unescaped.
        const std::string check =
            "import json,sys\n"
            "lines=open(sys.argv[1],'rb').read().splitlines()\n"
            "d=json.loads(lines[0])\n"
            "v=sys.argv[2]\n"
            "sys.exit(0 if len(lines)==1 and d[v]=={'s':v,'list':[v]} else 1)\n";
        EXPECT_EQ(pf::test::runCommand({"python3", "-c", check, file.path(), text.value}), 0) << text.name;

        auto line = readBack(file);
        ASSERT_TRUE(line) << text.name;
        EXPECT_EQ((*line)[text.value]["s"], pf::Value(text.value)) << text.name;
        EXPECT_EQ((*line)[text.value]["list"].at(0), pf::Value(text.value)) << text.name;
    }
}

TEST(FLRecordStreamTest, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
    RecordFile file;
    FLRecordStream stream(file.fd());
    stream.sectionStart("x");
    stream.openObject();
    stream.stringMember("s", "a\xff" "b\xc3");
    stream.closeObject();
    stream.endLine();
    EXPECT_EQ(file.contents(), "{\"x\":{\"s\":\"a\\ufffdb\\ufffd\"}}\n");
    auto line = readBack(file);
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["x"]["s"], pf::Value("a\xef\xbf\xbd" "b\xef\xbf\xbd"));
}

// A damaged line reads as far as its damage and is not whole; one the writer ended is, with or
// without its newline.
TEST(FLRecordReaderTest, ReadsValuesAndStopsAtDamage) {
    struct Case {
        const char* name;
        std::string input;
        // Empty when no object was read at all, unlike "{}", which gives an empty dictionary.
        std::optional<pf::Dictionary> expected;
        bool whole;
    };
    // Exactly at the limit; the row that must fail adds one more character.
    const std::string longString(FLRecordReader::kMaxStringBytes, 'a');
    // Values completed before the damage are kept. In {"a":1.5,"b":2} the digit 1 is a complete
    // number, but the point is neither comma nor brace, so a stays 1, b is lost and the line is
    // not whole. Invalid UTF-8 is no such damage: the string is replaced and reading goes on. The
    // largest unsigned number is expected as its signed 64-bit counterpart, -1.
    const Case cases[] = {
        {"values", "{\"a\":{\"n\":42,\"t\":true,\"f\":false,\"l\":[1,\"x\",{}],\"e\":[]}}\n",
         pf::Dictionary{{"a", pf::Dictionary{{"n", 42}, {"t", true}, {"f", false},
                                             {"l", pf::Array{1, "x", pf::Dictionary{}}}, {"e", pf::Array{}}}}},
         true},
        {"white space", " \t{ \"a\" : 1 ,\r\n \"b\":2 }", pf::Dictionary{{"a", 1}, {"b", 2}}, true},
        {"empty object", "{}", pf::Dictionary{}, true},
        {"largest number", "{\"m\":18446744073709551615}",
         pf::Dictionary{{"m", static_cast<long long>(std::numeric_limits<std::uint64_t>::max())}}, true},
        {"negative number ends the object", "{\"a\":1,\"b\":-2,\"c\":3}", pf::Dictionary{{"a", 1}}, false},
        {"null ends the object", "{\"a\":1,\"b\":null}", pf::Dictionary{{"a", 1}}, false},
        {"real number stops at the point", "{\"a\":1.5,\"b\":2}", pf::Dictionary{{"a", 1}}, false},
        {"truncated line", "{\"a\":1,\"b\":\"unfinish", pf::Dictionary{{"a", 1}}, false},
        {"cut after a member", "{\"a\":{\"b\":1,", pf::Dictionary{{"a", pf::Dictionary{{"b", 1}}}}, false},
        {"cut inside an array", "{\"a\":[[1],[2", pf::Dictionary{{"a", pf::Array{pf::Array{1}, pf::Array{2}}}}, false},
        {"cut before the line's end", "{\"a\":{\"b\":1}\n", pf::Dictionary{{"a", pf::Dictionary{{"b", 1}}}}, false},
        {"misspelt literal", "{\"a\":1,\"b\":trux}", pf::Dictionary{{"a", 1}}, false},
        {"longest string", "{\"s\":\"" + longString + "\"}", pf::Dictionary{{"s", longString}}, true},
        {"string past the limit", "{\"a\":1,\"s\":\"" + longString + "a\"}", pf::Dictionary{{"a", 1}}, false},
        {"string without its quote", "{\"a\":1,\"s\":\"" + longString + longString, pf::Dictionary{{"a", 1}}, false},
        {"bad escape", "{\"a\":1,\"s\":\"\\q\"}", pf::Dictionary{{"a", 1}}, false},
        {"invalid UTF-8", "{\"s\":\"\xff\"}", pf::Dictionary{{"s", "(invalid UTF8)"}}, true},
        {"empty input", "", std::nullopt, false},
        {"not an object", "[1]", std::nullopt, false},
    };
    for (const auto& c : cases) {
        RecordFile file;
        file.replace(c.input);
        const int fd = file.openForReading();
        FLRecordReader reader(fd);
        EXPECT_EQ(reader.readLine(), c.expected) << c.name;
        // Speaks of the line just read, so it has to come after readLine.
        EXPECT_EQ(reader.lineWasWhole(), c.whole) << c.name;
        ::close(fd);
    }
}

TEST(FLRecordReaderTest, ReadsLineAfterLineUntilTheEnd) {
    RecordFile file;
    // The extra newline leaves an empty line at the end, which must give nothing, just as the end
    // of the input does.
    file.replace("{\"a\":{}}\n{\"b\":[[],[{\"c\":1}]]}\n\n");
    const int fd = file.openForReading();
    FLRecordReader reader(fd);
    EXPECT_EQ(reader.readLine(), (pf::Dictionary{{"a", pf::Dictionary{}}}));
    EXPECT_EQ(reader.readLine(),
              (pf::Dictionary{{"b", pf::Array{pf::Array{}, pf::Array{pf::Dictionary{{"c", 1}}}}}}));
    EXPECT_EQ(reader.readLine(), std::nullopt);
    ::close(fd);
}

} // namespace
} // namespace faultline
