#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/codec/RecordReader.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/FileUtil.h"

namespace trevlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What the reader handed over, as one readable line per event; a file's pieces are joined
// and show once it ends.
struct RecordingSink final : RecordReader::Sink {
    std::vector<std::string> events;
    std::optional<std::string> file;  // "name=bytes so far" while one is open
    std::size_t pieces = 0, largestPiece = 0;
    void onRecord(std::string_view r) override { events.push_back("record:" + std::string(r)); }
    void beginFile(std::string_view name) override {
        EXPECT_FALSE(file) << "a file began inside another";
        file = std::string(name) + "=";
    }
    void appendFile(std::span<const std::uint8_t> b) override {
        ASSERT_TRUE(file) << "bytes outside a file";
        EXPECT_FALSE(b.empty());
        file->append(b.begin(), b.end());
        ++pieces;
        largestPiece = std::max(largestPiece, b.size());
    }
    void endFile() override {
        ASSERT_TRUE(file) << "end outside a file";
        events.push_back("file:" + *file);
        file.reset();
    }
    void abandonFile() override {
        ASSERT_TRUE(file) << "abandoned outside a file";
        events.push_back("abandoned:" + *file);
        file.reset();
    }
};

std::string block(std::string_view header, std::string_view data) {
    return "$$FILEINFO$$" + std::string(header) + "$$FILESTART$$" + std::string(data) + "$$FILEEND$$";
}

// A stream with every kind of item the reader must keep apart.
const std::string kStream =
    std::string("CONNECTED\x1eYES\x1e") + "MAC\x04" +       // a record
    "\x04" +                                                  // an empty record
    block("a.png\x1e" "5", "x\x04y\x1ez") +                   // file bytes holding 0x04 and 0x1E
    "MODE\x1e" "1\x04" +                                      // a record after a block
    block("b.txt\x1e" "14", "ab$$FILEEND$$c") +               // size says the marker is data
    block("nosize", "q") +                                    // a header with a name only
    block("../evil\x1e" "1", "e") +                           // an unsafe name: skipped
    "$$FILEINFO$$nostart$$FILEEND$$" +                        // no data marker: skipped
    "LAST\x04" +
    "HALF\x1e";                                               // stays buffered

const std::vector<std::string> kExpected = {
    "record:CONNECTED\x1eYES\x1eMAC", "record:", "file:a.png=x\x04y\x1ez", "record:MODE\x1e" "1",
    "file:b.txt=ab$$FILEEND$$c",      "file:nosize=q", "record:LAST",
};

TEST(RecordReaderTest, EverySplitPointGivesTheSameItemsInOrder) {
    const Bytes all = bytes(kStream);
    for (std::size_t split = 0; split <= all.size(); ++split) {
        RecordReader reader;
        RecordingSink sink;
        reader.consume(std::span(all).first(split), sink);
        reader.consume(std::span(all).subspan(split), sink);
        ASSERT_EQ(sink.events, kExpected) << "split at " << split;
        EXPECT_EQ(reader.buffered(), 5u);
    }
}

TEST(RecordReaderTest, ByteByByteGivesTheSameItemsInOrder) {
    const Bytes all = bytes(kStream);
    RecordReader reader;
    RecordingSink sink;
    for (std::uint8_t b : all) reader.consume(std::span(&b, 1), sink);
    EXPECT_EQ(sink.events, kExpected);
}

// Markers and their look-alikes cut at every pair of places: the same items, whatever the
// chunks, and nothing held once the stream is read.
TEST(RecordReaderTest, EveryPairOfSplitPointsAroundTheMarkersGivesTheSameItems) {
    const std::string trusted = "$$FILE$$FILEEN$\x04$$FILEEND$$y$";  // holds the end marker
    const std::string stream = "A\x04" + block("t\x1e" + std::to_string(trusted.size()), trusted) +
                               block("w\x1e" "3", "$$FILEEN$") + "$$FILEINF\x04" + block("u", "") + "Z\x04";
    const std::vector<std::string> expected = {"record:A", "file:t=" + trusted, "file:w=$$FILEEN$",
                                               "record:$$FILEINF", "file:u=", "record:Z"};
    const Bytes all = bytes(stream);
    for (std::size_t i = 0; i <= all.size(); ++i) {
        for (std::size_t j = i; j <= all.size(); ++j) {
            RecordReader reader;
            RecordingSink sink;
            reader.consume(std::span(all).first(i), sink);
            reader.consume(std::span(all).subspan(i, j - i), sink);
            reader.consume(std::span(all).subspan(j), sink);
            ASSERT_EQ(sink.events, expected) << "split at " << i << " and " << j;
            ASSERT_EQ(reader.buffered(), 0u);
        }
    }
}

// A file far larger than the limit, in 1 KiB chunks: it arrives whole, in pieces of about
// a chunk, and the reader keeps no room for it afterwards.
TEST(RecordReaderTest, ALargeBlockInSmallChunksStreamsThroughASmallBuffer) {
    std::string data(3u << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);  // '$' and 0x04 too
    for (std::size_t at = 1000; at < data.size(); at += 100000) data.replace(at, 10, "$$FILEEND$");
    const Bytes all = bytes(block("big.bin\x1e" + std::to_string(data.size()), data) + "R\x04");
    RecordReader reader(64 * 1024);
    RecordingSink sink;
    for (std::size_t at = 0; at < all.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, all.size() - at);
        ASSERT_EQ(reader.consume(std::span(all).subspan(at, n), sink), RecordReader::Status::Ok);
        ASSERT_LE(reader.capacity(), 2048u) << "at " << at;
    }
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_TRUE(sink.events[0] == "file:big.bin=" + data) << "the file differs";
    EXPECT_EQ(sink.events[1], "record:R");
    EXPECT_GT(sink.pieces, data.size() / 1024);
    EXPECT_LE(sink.largestPiece, 1024u + RecordFormat::kFileEnd.size() - 1);  // and a held marker start
}

TEST(RecordReaderTest, IncompleteBlockHoldsBackRecordsBehindIt) {
    RecordReader reader;
    RecordingSink sink;
    reader.consume(bytes("A\x04$$FILEINFO$$f\x1e" "2$$FILESTART$$12B\x04"), sink);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"record:A"}));
    reader.consume(bytes("$$FILEEND$$"), sink);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"record:A", "file:f=12B\x04"}));
}

TEST(RecordReaderTest, WrongSizeFallsBackToTheFirstEndMarker) {
    struct Case {
        const char* size;
        const char* tail;
        const char* expectedFile;
    };
    // The size is only trusted where the end marker stands exactly at its end.
    const Case cases[] = {
        {"99", "R\x04", "file:f=ab"},     // too large: first marker once the bytes are there
        {"1", "R\x04", "file:f=ab"},      // too small
        {"x1", "R\x04", "file:f=ab"},     // not a number
        {"", "R\x04", "file:f=ab"},       // empty
    };
    for (const auto& c : cases) {
        RecordReader reader;
        RecordingSink sink;
        std::string stream = block(std::string("f\x1e") + c.size, "ab") + c.tail;
        if (std::string(c.size) == "99") stream += std::string(120, 'P') + "\x04";
        reader.consume(bytes(stream), sink);
        ASSERT_FALSE(sink.events.empty()) << c.size;
        EXPECT_EQ(sink.events[0], c.expectedFile) << c.size;
        EXPECT_EQ(sink.events[1], "record:R") << c.size;
    }
}

// A block stated longer than its bytes up to the first end marker waits for more bytes for
// one quiet second, then ends at that marker. Each step happens `at` seconds after the first
// and is followed by the events seen so far; a step without bytes is the owner's timer.
TEST(RecordReaderTest, AnOverstatedBlockEndsAtItsFirstMarkerAfterOneQuietSecond) {
    using Events = std::vector<std::string>;
    struct Step {
        double at;
        std::optional<std::string> bytes;
        Events events;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    constexpr double kJustBefore = 1.0 - 1.0 / 1024;  // exact in binary, as is every sum below
    const std::string overstated = block("f\x1e" "99", "ab") + "R\x04";
    const Events cut{"file:f=ab", "record:R"};
    const Case cases[] = {
        {"held just before the second, ended at it",
         {{0, overstated, {}}, {kJustBefore, std::nullopt, {}}, {1, std::nullopt, cut}}},
        {"a later byte starts the second again",
         {{0, overstated, {}},
          {0.5, "S\x04", {}},
          {1, std::nullopt, {}},
          {1.5, std::nullopt, {"file:f=ab", "record:R", "record:S"}}}},
        {"bytes arriving later are read after the cut block",
         {{0, overstated, {}}, {1, std::nullopt, cut}, {2, "T\x04", {"file:f=ab", "record:R", "record:T"}}}},
        {"the declared end arriving in time is trusted",
         {{0, "$$FILEINFO$$f\x1e" "14$$FILESTART$$ab$$FILEEND$$", {}},
          {0.5, "c$$FILEEND$$R\x04", {"file:f=ab$$FILEEND$$c", "record:R"}},
          {2, std::nullopt, {"file:f=ab$$FILEEND$$c", "record:R"}}}},
        {"without an end marker a block waits for good",
         {{0, "$$FILEINFO$$f\x1e" "99$$FILESTART$$ab", {}}, {5, std::nullopt, {}}}},
        {"a block behind the cut one waits a second of its own",
         {{0, block("f\x1e" "99", "ab") + block("g\x1e" "50", "cd") + "R\x04", {}},
          {1, std::nullopt, {"file:f=ab"}},
          {2 - 1.0 / 1024, std::nullopt, {"file:f=ab"}},
          {2, std::nullopt, {"file:f=ab", "file:g=cd", "record:R"}}}},
        {"a block behind the cut one keeps its exact size",
         {{0, block("f\x1e" "99", "ab") + block("g\x1e" "17", "abc$$FILEEND$$def") + "R\x04", {}},
          {1, std::nullopt, {"file:f=ab", "file:g=abc$$FILEEND$$def", "record:R"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pf::ManualClock clock;
        const double start = clock.uptime();
        RecordReader reader;
        RecordingSink sink;
        for (const Step& step : c.steps) {
            clock.advance(start + step.at - clock.uptime());
            if (step.bytes) {
                reader.consume(bytes(*step.bytes), sink);
            } else {
                reader.endQuietFileBlocks(sink);
            }
            EXPECT_EQ(sink.events, step.events) << "at " << step.at;
        }
    }
}

TEST(RecordReaderTest, ReportsTheQuietDeadlineOnlyWhileWaitingPastAnEndMarker) {
    pf::ManualClock clock;
    RecordReader reader;
    RecordingSink sink;
    reader.consume(bytes("$$FILEINFO$$f\x1e" "15$$FILESTART$$ab"), sink);
    EXPECT_EQ(reader.quietDeadline(), std::nullopt);  // no end marker yet
    clock.advance(0.5);
    reader.consume(bytes("$$FILEEND$$"), sink);
    EXPECT_EQ(reader.quietDeadline(), clock.uptime() + RecordReader::kQuietPeriod);
    reader.consume(bytes("cd$$FILEEND$$"), sink);  // the declared end: trusted
    EXPECT_EQ(sink.events, (std::vector<std::string>{"file:f=ab$$FILEEND$$cd"}));
    EXPECT_EQ(reader.quietDeadline(), std::nullopt);
}

// An empty chunk (which may carry no address at all) leaves every state as it was.
TEST(RecordReaderTest, AnEmptyChunkChangesNothing) {
    struct Case {
        const char* what;
        std::string before, after;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"nothing held", "", "A\x04", {"record:A"}},
        {"half a record held", "HA", "LF\x04", {"record:HALF"}},
        {"inside a header", "$$FILEINFO$$f\x1e", "1$$FILESTART$$x$$FILEEND$$", {"file:f=x"}},
        {"inside a file's bytes", "$$FILEINFO$$f$$FILESTART$$ab", "c$$FILEEND$$", {"file:f=abc"}},
        {"past a first end marker", block("f\x1e" "20", "ab"), "cdefghi$$FILEEND$$",
         {"file:f=ab$$FILEEND$$cdefghi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordReader reader;
        RecordingSink sink;
        reader.consume(bytes(c.before), sink);
        const std::size_t held = reader.buffered();
        EXPECT_EQ(reader.consume(std::span<const std::uint8_t>(), sink), RecordReader::Status::Ok);
        EXPECT_EQ(reader.buffered(), held);
        reader.consume(bytes(c.after), sink);
        EXPECT_EQ(sink.events, c.events);
    }
}

TEST(RecordReaderTest, UnsafeNamesAreRefused) {
    for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/etc/passwd"}) EXPECT_FALSE(pf::FileUtil::isSafeFileName(bad)) << bad;
    EXPECT_FALSE(pf::FileUtil::isSafeFileName(std::string_view("a\0b", 3)));
    for (const char* good : {"slide1.jpg", "..hidden", "a b", "é.txt"}) EXPECT_TRUE(pf::FileUtil::isSafeFileName(good)) << good;
}

TEST(RecordReaderTest, ARecordOrBlockPastTheLimitOverflows) {
    RecordReader reader(16);
    RecordingSink sink;
    EXPECT_EQ(reader.consume(bytes("0123456789"), sink), RecordReader::Status::Ok);
    EXPECT_EQ(reader.consume(bytes("0123456789"), sink), RecordReader::Status::Overflow);
    EXPECT_EQ(reader.buffered(), 0u);
    // A header that never ends counts; the bytes of a file handed on do not.
    EXPECT_EQ(reader.consume(bytes("$$FILEINFO$$f\x1e" "1234567890123456"), sink), RecordReader::Status::Overflow);
    EXPECT_EQ(reader.consume(bytes("$$FILEINFO$$f\x1e" "1$$FILESTART$$0123456789"), sink), RecordReader::Status::Ok);
    EXPECT_EQ(reader.consume(bytes("0123456789$$FILEEND$$OK\x04"), sink), RecordReader::Status::Ok);
    // A file in progress when the reader is reset is abandoned.
    EXPECT_EQ(reader.consume(bytes("$$FILEINFO$$g$$FILESTART$$ab$$FILEEND$$"), sink), RecordReader::Status::Ok);
    EXPECT_EQ(reader.consume(bytes("$$FILEINFO$$h$$FILESTART$$cd"), sink), RecordReader::Status::Ok);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"file:f=01234567890123456789", "record:OK", "file:g=ab"}));
    reader.reset(sink);
    EXPECT_EQ(sink.events.back(), "abandoned:h=cd");
}

TEST(RecordReaderTest, ResetDropsHalfARecordAndEndsThePass) {
    RecordReader reader;
    struct ResettingSink final : RecordReader::Sink {
        RecordReader* reader;
        std::vector<std::string> records;
        void onRecord(std::string_view r) override {
            records.emplace_back(r);
            if (r == "DROP") reader->reset(*this);
        }
        void beginFile(std::string_view) override {}
        void appendFile(std::span<const std::uint8_t>) override {}
        void endFile() override {}
        void abandonFile() override {}
    } sink;
    sink.reader = &reader;
    reader.consume(bytes("HALF"), sink);
    reader.reset(sink);
    reader.consume(bytes("NEW\x04" "DROP\x04" "GONE\x04"), sink);
    EXPECT_EQ(sink.records, (std::vector<std::string>{"NEW", "DROP"}));
    reader.consume(bytes("NEXT\x04"), sink);
    EXPECT_EQ(sink.records.back(), "NEXT");
    // The same when the record that resets is finished by the next chunk.
    reader.consume(bytes("DR"), sink);
    reader.consume(bytes("OP\x04" "GONE\x04"), sink);
    reader.consume(bytes("AFTER\x04"), sink);
    EXPECT_EQ(sink.records, (std::vector<std::string>{"NEW", "DROP", "NEXT", "DROP", "AFTER"}));
}

} // namespace
} // namespace trevlin
