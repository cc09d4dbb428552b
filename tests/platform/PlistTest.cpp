#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/storage/FileUtil.h"
#include "platform/storage/UserDefaults.h"
#include "platform/values/Plist.h"
#include "platform/values/PlistNesting.h"
#include "tests/support/NestedPlist.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace pf {
namespace {

// Every value type, with the awkward corners of each; dates in whole seconds so that XML
// keeps them too.
Value everyType() {
    return Dictionary{
        {"bools", Array{true, false}},
        {"integers", Array{0, -5, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}},
        {"reals", Array{0.1, -1.0 / 3, 1e300, 130.0, -0.0}},
        {"strings", Array{"", "plain", "<tag> & \"quotes\" 'x'", "héllo ✓ 😀"}},
        {"data", Array{Data{}, Data{0x00, 0xff, 0x10, 0x00}}},
        {"dates", Array{Date{0}, Date{726000000}, Date::fromUnixTime(0)}},
        {"nested", Dictionary{{"empty array", Array{}},
                              {"empty dict", Dictionary{}},
                              {"", "empty key"},
                              {"clé ✓ 😀", "non-ASCII key"}}},
    };
}

const Plist::Format kFormats[] = {Plist::Format::Binary, Plist::Format::XML};

TEST(PlistTest, EveryTypeRoundTripsInBothFormatsAndTheFormatIsDetected) {
    for (const auto format : kFormats) {
        Error error;
        auto bytes = Plist::dataWithPropertyList(everyType(), format, &error);
        ASSERT_TRUE(bytes) << error.localizedDescription();
        const std::string head(bytes->begin(), bytes->begin() + 8);
        EXPECT_EQ(head == "bplist00", format == Plist::Format::Binary);
        Plist::Format detected{};
        auto back = Plist::propertyListWithData(*bytes, &detected, &error);
        ASSERT_TRUE(back) << error.localizedDescription();
        EXPECT_EQ(*back, everyType());
        EXPECT_EQ(detected, format);
    }
}

TEST(PlistTest, BinaryDatesKeepMicrosecondsOnBothSidesOfTheReferenceDate) {
    for (const double t : {1234.5, 726000000.000001, -99.5, -978307200.25}) {
        auto bytes = Plist::dataWithPropertyList(Array{Date{t}}, Plist::Format::Binary);
        ASSERT_TRUE(bytes);
        auto back = Plist::propertyListWithData(*bytes);
        ASSERT_TRUE(back);
        ASSERT_TRUE(back->at(0).asDate());
        EXPECT_NEAR(back->at(0).asDate()->sinceReferenceDate, t, 1e-6) << t;
    }
}

TEST(PlistTest, ValuesWithoutAPropertyListFormAreRefused) {
    struct Case {
        const char* name;
        Value value;
        const char* mention;
    };
    const Case cases[] = {
        {"nil", Value(), "nil"},
        {"nested nil", Dictionary{{"ok", 1}, {"Missing", Array{1, Value()}}}, "Missing"},
        {"NUL in text", std::string("a\0b", 3), "NUL"},
        {"NUL in key", Dictionary{{std::string("k\0", 2), 1}}, "NUL"},
        // Each of these once wrote a document that read back cut short or not at all.
        {"Latin-1 text", "caf\xe9 bar", "UTF-8"},
        {"lead byte then ASCII", "\xc3" "A", "UTF-8"},
        {"lead byte alone", "\xc3", "UTF-8"},
        {"0xFF alone", "\xff", "UTF-8"},
        {"overlong NUL", "a\xc0\x80", "UTF-8"},
        {"surrogate", "\xed\xa0\x80", "UTF-8"},
        {"nested bad text", Dictionary{{"Names", Array{"ok", "\xc3" "A"}}}, "Names"},
        {"bad key", Dictionary{{"caf\xe9", 1}}, "UTF-8"},
        {"lead byte key", Dictionary{{"\xc3", 1}}, "UTF-8"},
        {"date beyond 2069", Date{3e9}, "date"},
    };
    for (const auto& c : cases) {
        for (const auto format : kFormats) {
            Error error;
            EXPECT_FALSE(Plist::dataWithPropertyList(c.value, format, &error)) << c.name;
            EXPECT_EQ(error.domain(), Plist::kCocoaErrorDomain);
            EXPECT_EQ(error.code(), Plist::kWriteInvalidError);
            EXPECT_NE(error.localizedDescription().find(c.mention), std::string::npos)
                << c.name << ": " << error.localizedDescription();
        }
        Error checked;
        EXPECT_FALSE(Plist::isPropertyList(c.value, &checked)) << c.name;
        EXPECT_EQ(checked.localizedDescription(), [&] {
            Error written;
            Plist::dataWithPropertyList(c.value, Plist::Format::Binary, &written);
            return written.localizedDescription();
        }()) << c.name;
    }
    EXPECT_TRUE(Plist::isPropertyList(Dictionary{{"a", Array{1, "b", Data{0}, Date{1.5}}}}));
}

// [ "<text>" ] in the binary format, the text as a one-byte-per-character string.
Data binaryArrayOfAscii(const std::string& text) {
    Data out = dataFromString("bplist00");
    out.insert(out.end(), {0xA1, 0x01, static_cast<std::uint8_t>(0x50 | text.size())});
    out.insert(out.end(), text.begin(), text.end());
    const auto table = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), {0x08, 0x0A});
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 1, 1});
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table});
    return out;
}

void appendBigEndian(Data& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A binary document of `objects`, each encoded whole with one-byte references; the first is
// the top.
Data binaryDocument(const std::vector<Data>& objects) {
    Data out = dataFromString("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const Data& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const std::uint64_t table = out.size();
    for (const auto offset : offsets) appendBigEndian(out, offset, 4);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 1});
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// `arrays` arrays, each holding two references to the next, the last two to `leaf`: a few
// bytes that read as 2^arrays copies of it.
Data doublingChain(std::size_t arrays, const std::string& leaf) {
    std::vector<Data> objects;
    for (std::size_t i = 1; i <= arrays; ++i) {
        const auto next = static_cast<std::uint8_t>(i);
        objects.push_back({0xA2, next, next});
    }
    Data text{static_cast<std::uint8_t>(0x50 | leaf.size())};
    text.insert(text.end(), leaf.begin(), leaf.end());
    objects.push_back(text);
    return binaryDocument(objects);
}

// An array of `references` references to one string of `length` bytes.
Data oneStringManyTimes(std::uint16_t references, std::uint32_t length) {
    Data array{0xAF};
    appendBigEndian(array, 0x11, 1);
    appendBigEndian(array, references, 2);
    array.insert(array.end(), references, 1);
    Data text{0x5F, 0x12};
    appendBigEndian(text, length, 4);
    text.insert(text.end(), length, 'a');
    return binaryDocument({array, text});
}

Value sharedBranches() {
    return Dictionary{
        {"a", Array{Value(Array{})}}, {"b", Array{Value(Array{})}}, {"c", Dictionary{{"d", Array{Value(Array{})}}}}};
}

TEST(PlistTest, MalformedInputIsRefused) {
    const Data valid = *Plist::dataWithPropertyList(everyType(), Plist::Format::Binary);
    const struct {
        const char* name;
        Data bytes;
    } cases[] = {
        {"empty", {}},
        {"binary header only", dataFromString("bplist00")},
        {"binary garbage", dataFromString("bplist00\x01\x02\x03 garbage that is no table")},
        {"truncated binary", Data(valid.begin(), valid.begin() + valid.size() / 2)},
        {"unclosed XML", dataFromString("<?xml version=\"1.0\"?><plist><dict><key>a</key></plist>")},
        {"plain text", dataFromString("just some words")},
        // Found by the fuzzer: read, such text could be written to XML that no reader takes.
        {"XML string not UTF-8", dataFromString("<plist><array><string>\xff\xfe</string></array></plist>")},
        {"XML key not UTF-8", dataFromString("<plist><dict><key>\xc3</key><true/></dict></plist>")},
        {"binary string not UTF-8", binaryArrayOfAscii("\xff")},
    };
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(Plist::propertyListWithData(c.bytes, nullptr, &error)) << c.name;
        EXPECT_EQ(error.domain(), Plist::kCocoaErrorDomain) << c.name;
        EXPECT_EQ(error.code(), Plist::kReadCorruptError) << c.name;
    }
}

Data xmlOfInteger(const std::string& text) {
    return dataFromString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><integer>" +
                          text + "</integer></array></plist>");
}

// An integer's text is read whole, as the platform reads it: one the signed range cannot hold
// but 64 bits can reads as the range's top, one past 64 bits or not a number refuses the
// document; none reads as another value (libplist alone took one past 64 bits for -1 or 1,
// the unsigned half for negatives and a leading zero for octal).
TEST(PlistTest, XmlIntegersReadAsWrittenOrRefuseTheDocument) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    const struct {
        const char* text;
        std::optional<long long> value; // nothing: refused
    } cases[] = {
        {"42", 42},
        {"-9223372036854775808", kMin},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"18446744073709551615", kMax},
        {"0xFFFFFFFFFFFFFFFF", kMax},
        {"0010", 10},
        {" \n +42\t", 42},
        {"-0", 0},
        {"0x1f", 31},
        {"-0X10", -16},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"-18446744073709551616", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"--5", std::nullopt},
        {"&#49;", std::nullopt},
        {"<![CDATA[5]]>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        Error error;
        const auto value = Plist::propertyListWithData(xmlOfInteger(c.text), nullptr, &error);
        if (c.value) {
            ASSERT_TRUE(value) << error.localizedDescription();
            EXPECT_EQ(*value, Value(Array{*c.value}));
        } else {
            EXPECT_FALSE(value) << "read as " << value->at(0).integerValue();
            EXPECT_EQ(error.code(), Plist::kReadCorruptError);
        }
    }

    Error error;
    EXPECT_FALSE(Plist::propertyListWithData(dataFromString("<plist><array><integer/></array></plist>"), nullptr,
                                             &error));
    EXPECT_EQ(error.code(), Plist::kReadCorruptError);
    // Rewriting one integer leaves the rest of the document, and markup that only looks like
    // an integer, as it was.
    const auto mixed = Plist::propertyListWithData(dataFromString(
        "<plist><dict><key>a</key><integer>0010</integer><key>b</key><string>0010</string>"
        "<!-- <integer>99999999999999999999</integer> --><key>c</key><integer>7</integer>"
        "<key>d</key><string><![CDATA[<integer>x</integer>]]></string><key>e</key><integer>-007</integer></dict></plist>"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, Value(Dictionary{{"a", 10}, {"b", "0010"}, {"c", 7}, {"d", "<integer>x</integer>"}, {"e", -7}}));
}

// A binary integer object: its marker for `width` bytes, then `high` (16 bytes only) and `low`.
Data binaryInteger(int width, std::uint64_t low, std::uint64_t high = 0) {
    Data object{static_cast<std::uint8_t>(0x10 | std::countr_zero(static_cast<unsigned>(width)))};
    if (width == 16) appendBigEndian(object, high, 8);
    appendBigEndian(object, low, std::min(width, 8));
    return object;
}

// Binary integers read as XML ones do: the 16-byte form, a signed one, past the signed range
// but within 64 bits as the range's top, past 64 bits refusing the document (libplist alone
// kept the low half: 2^64 - 1 read as -1 and 2^64 as 0). Each alone at the top and shared
// twice in an array.
TEST(PlistTest, BinaryIntegersReadAsXmlOnesDo) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr std::uint64_t kOnes = ~std::uint64_t{0};
    constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
    const struct {
        const char* name;
        Data object;
        std::optional<long long> value; // nothing: refused
    } cases[] = {
        {"1 byte, unsigned", binaryInteger(1, 0xFF), 255},
        {"2 bytes, unsigned", binaryInteger(2, 0xFFFF), 65535},
        {"4 bytes, unsigned", binaryInteger(4, 0xFFFFFFFF), 4294967295},
        {"8 bytes, -1", binaryInteger(8, kOnes), -1},
        {"8 bytes, the signed bottom", binaryInteger(8, kTopBit), kMin},
        {"16 bytes, small", binaryInteger(16, 5), 5},
        {"16 bytes, the signed top", binaryInteger(16, kTopBit - 1), kMax},
        {"16 bytes, one past the signed top", binaryInteger(16, kTopBit), kMax},
        {"16 bytes, 2^64 - 1", binaryInteger(16, kOnes), kMax},
        {"16 bytes, -1", binaryInteger(16, kOnes, kOnes), -1},
        {"16 bytes, the signed bottom", binaryInteger(16, kTopBit, kOnes), kMin},
        {"16 bytes, one below the signed bottom", binaryInteger(16, kTopBit - 1, kOnes), std::nullopt},
        {"16 bytes, 2^64", binaryInteger(16, 0, 1), std::nullopt},
        {"16 bytes, 2^64 + 5", binaryInteger(16, 5, 1), std::nullopt},
        {"16 bytes, -2^127", binaryInteger(16, 0, kTopBit), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const struct {
            Data bytes;
            std::optional<Value> value;
        } documents[] = {
            {binaryDocument({c.object}), c.value ? std::optional(Value(*c.value)) : std::nullopt},
            {binaryDocument({{0xA2, 1, 1}, c.object}),
             c.value ? std::optional(Value(Array{*c.value, *c.value})) : std::nullopt},
        };
        for (const auto& document : documents) {
            Error error;
            const auto value = Plist::propertyListWithData(document.bytes, nullptr, &error);
            if (document.value) {
                ASSERT_TRUE(value) << error.localizedDescription();
                EXPECT_EQ(*value, *document.value);
            } else {
                EXPECT_FALSE(value);
                EXPECT_EQ(error.code(), Plist::kReadCorruptError);
            }
        }
    }
}

// libplist recurses once per level when it parses and frees: a hostile depth would take the
// stack, so the deep cases run in a child process, where a regression crashes only that.
TEST(PlistTest, NestingIsReadUpToTheLimitAndRefusedBeyondItBeforeTheLibrarySeesIt) {
    // Earlier tests leave threads behind: the child starts afresh rather than fork them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        Data (*make)(std::size_t);
    } formats[] = {{"binary", test::nestedBinaryPlist}, {"XML", test::nestedXmlPlist}};
    for (const auto& format : formats) {
        const Data deepest = format.make(Plist::kMaxNesting);
        auto value = Plist::propertyListWithData(deepest);
        ASSERT_TRUE(value) << format.name;
        EXPECT_EQ(*value, Value(Dictionary{{"Deep", test::nestedValue(Plist::kMaxNesting)}})) << format.name;
        // Our writer stops at the same depth.
        EXPECT_TRUE(Plist::dataWithPropertyList(*value, Plist::Format::Binary)) << format.name;
        EXPECT_FALSE(Plist::dataWithPropertyList(Array{*value}, Plist::Format::Binary)) << format.name;

        for (const std::size_t depth : {Plist::kMaxNesting + 1, std::size_t{200000}}) {
            EXPECT_EXIT(
                {
                    Error error;
                    const bool read = Plist::propertyListWithData(format.make(depth), nullptr, &error).has_value();
                    const bool named = error.localizedDescription().find("nesting too deep") != std::string::npos;
                    std::exit(!read && named ? 0 : 1);
                },
                testing::ExitedWithCode(0), "")
                << format.name << " " << depth;
        }
    }
}

TEST(PlistNestingTest, BinaryShapeFollowsReferencesAndRefusesWhatPointsOutside) {
    const Data flat = *Plist::dataWithPropertyList(Array{1, "two", Data{3}}, Plist::Format::Binary);
    const Data shared = *Plist::dataWithPropertyList(sharedBranches(), Plist::Format::Binary);
    const Data scalar = *Plist::dataWithPropertyList(Value("alone"), Plist::Format::Binary);
    // A dictionary whose value is itself.
    Data cycle = test::nestedBinaryPlist(2);
    cycle[8 + 1 + 4 + 3] = 0; // the dictionary's value reference, 2, now points back at it
    // Found by the fuzzer: libplist aborts on a key holding NUL.
    Data nulKey = test::nestedBinaryPlist(1);
    nulKey[8 + 9 + 1] = 0; // the first character of "Deep"
    Data outside = test::nestedBinaryPlist(3);
    outside[outside.size() - 32 + 15] = 99; // claims 99 objects: the offset table runs off the end
    constexpr std::uint64_t kObject = PlistNesting::kExpandedObjectSize;
    const struct {
        const char* name;
        Data bytes;
        std::size_t limit;
        std::optional<std::size_t> depth;
        std::uint64_t expanded; // 0 where the depth is not worked out
    } cases[] = {
        {"lone scalar", scalar, 4, 0, kObject + 5},
        {"flat array", flat, 4, 1, 4 * kObject + 3 + 1},
        {"deepest of shared branches", shared, 6, 4, 12 * kObject + 4},
        {"one past the limit", test::nestedBinaryPlist(5), 4, 5, 0},
        {"far past the limit", test::nestedBinaryPlist(5000), 4, 5, 0},
        {"exactly the limit", test::nestedBinaryPlist(4), 4, 4, 6 * kObject + 4 + 6},
        // 2^24 copies of "x" in 2^24 - 1 arrays
        {"each reference counted", doublingChain(24, "x"), 30, 24,
         ((std::uint64_t{1} << 25) - 1) * kObject + (std::uint64_t{1} << 24)},
        {"saturating, not wrapping", doublingChain(63, "ab"), 70, 63, std::numeric_limits<std::uint64_t>::max()},
        {"cycle", cycle, 4, std::nullopt, 0},
        {"key holding NUL", nulKey, 4, std::nullopt, 0},
        {"table out of bounds", outside, 4, std::nullopt, 0},
        {"not binary", dataFromString("<plist/>"), 4, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto shape = PlistNesting::binaryShape(c.bytes, c.limit);
        ASSERT_EQ(shape.has_value(), c.depth.has_value()) << c.name;
        if (!shape) continue;
        EXPECT_EQ(shape->depth, *c.depth) << c.name;
        EXPECT_EQ(shape->expandedSize, c.expanded) << c.name;
    }
}

TEST(PlistNestingTest, XmlDepthCountsOpenElementsAndSkipsWhatIsNoTag) {
    const struct {
        const char* name;
        const char* text;
        std::size_t depth;
    } cases[] = {
        {"flat", "<plist><array><integer>1</integer></array></plist>", 3},
        {"empty elements", "<plist><array><true/><array/><dict /></array></plist>", 2},
        {"comment with tags", "<plist><!-- <array><array><array> --><string>x</string></plist>", 2},
        {"CDATA with tags", "<plist><string><![CDATA[<array><array><array>]]></string></plist>", 2},
        {"declarations", R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "<b>">]><plist/>)", 0},
        {"quoted '>' and '/>'", R"(<plist a="/>" b='>'><array x="/>"><string>x</string></array></plist>)", 3},
        {"stray closers do not pay for later openers", "</a></a></a><a><a><a><a><a><a>", 6},
        {"past the limit", "<a><a><a><a><a><a><a><a><a>", 7},
        {"unfinished tag", "<plist><array", 2},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const std::size_t depth = PlistNesting::xmlDepth(Data(text.begin(), text.end()), 6);
        EXPECT_EQ(depth, c.depth) << c.name;
    }
}

// libplist copies every reference of a binary document, so a few bytes can stand for a tree
// past any memory. In a child with little room to grow and a deadline, where a regression
// ends only that.
TEST(PlistTest, SharedReferencesThatExpandFarAreRefusedBeforeTheLibrarySeesThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        Data bytes;
    } cases[] = {
        {"doubling chain", doublingChain(24, "x")},
        // Found by the fuzzer: within 16 MiB counting each object as 1, yet gigabytes once read.
        {"doubling chain of tiny objects", doublingChain(23, "")},
        {"one long string many times", oneStringManyTimes(4096, 64 * 1024)},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                rlimit room{};
                std::size_t pages = 0;
                std::ifstream("/proc/self/statm") >> pages;
                room.rlim_cur = room.rlim_max = pages * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
                ::setrlimit(RLIMIT_AS, &room);
                ::alarm(10);
                Error error;
                const bool read = Plist::propertyListWithData(c.bytes, nullptr, &error).has_value();
                const bool named = error.localizedDescription().find("references expand too far") != std::string::npos;
                std::exit(!read && named ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.name;
    }
}

// Writers share equal strings: documents that do so, as the app's own and its peers' do,
// still read in full.
TEST(PlistTest, HonestDocumentsSharingReferencesStillRead) {
    test::TempHome home;
    UserDefaults defaults = UserDefaults::standardUserDefaults();
    Dictionary settings;
    const std::string note(4096, 'n'); // written once, referenced from every pen
    for (int i = 0; i < 100; ++i) settings["Pen " + std::to_string(i)] = Dictionary{{"Note", note}, {"Slot", i % 3}};
    for (const auto& [key, value] : settings) defaults.setObject(value, key);
    ASSERT_TRUE(defaults.synchronize());
    const Value manyTimes = Array(1000, Value(std::string(1024, 's')));
    const Value pastTheFloor = Array(288, Value(Data(64 * 1024, 0x5A)));

    const struct {
        const char* name;
        Data bytes;
        Value read;
    } cases[] = {
        {"shared branches", *Plist::dataWithPropertyList(sharedBranches(), Plist::Format::Binary), sharedBranches()},
        {"every type", *Plist::dataWithPropertyList(everyType(), Plist::Format::Binary), everyType()},
        {"settings file sharing a string", *FileUtil::readFile(defaults.path()), Value(settings)},
        {"one string far more than 64 times", *Plist::dataWithPropertyList(manyTimes, Plist::Format::Binary),
         manyTimes},
        {"past the floor without sharing", *Plist::dataWithPropertyList(pastTheFloor, Plist::Format::Binary),
         pastTheFloor},
    };
    for (const auto& c : cases) {
        Error error;
        const auto value = Plist::propertyListWithData(c.bytes, nullptr, &error);
        ASSERT_TRUE(value) << c.name << ": " << error.localizedDescription();
        EXPECT_EQ(*value, c.read) << c.name;
    }
}

// Found by the fuzzer: libplist's string getter asserts on a string holding NUL, so reading
// one ended the process. In a child process, where a regression ends only that.
TEST(PlistTest, AStringHoldingNulIsRefusedWithoutEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Error error;
            const bool read = Plist::propertyListWithData(binaryArrayOfAscii(std::string("a\0b", 3)), nullptr, &error)
                                  .has_value();
            std::exit(!read && error.localizedDescription().find("NUL") != std::string::npos ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

class PlistPeerTest : public ::testing::Test {
protected:
    std::string at(const char* name) const { return home_.path() + "/" + name; }
    void writeFile(const char* name, const Data& bytes) { ASSERT_TRUE(FileUtil::writeAtomically(at(name), bytes)); }
    std::optional<Value> readFile(const char* name, Plist::Format expected) {
        auto bytes = FileUtil::readFile(at(name));
        if (!bytes) return std::nullopt;
        Plist::Format format{};
        auto value = Plist::propertyListWithData(*bytes, &format);
        EXPECT_EQ(format, expected) << name;
        return value;
    }

    test::TempHome home_;
};

TEST_F(PlistPeerTest, PlistutilConvertsOursBothWays) {
    writeFile("ours.bin", *Plist::dataWithPropertyList(everyType(), Plist::Format::Binary));
    ASSERT_EQ(test::runCommand({"plistutil", "-i", at("ours.bin"), "-o", at("theirs.xml")}), 0);
    EXPECT_EQ(readFile("theirs.xml", Plist::Format::XML), everyType());

    writeFile("ours.xml", *Plist::dataWithPropertyList(everyType(), Plist::Format::XML));
    ASSERT_EQ(test::runCommand({"plistutil", "-i", at("ours.xml"), "-o", at("theirs.bin")}), 0);
    EXPECT_EQ(readFile("theirs.bin", Plist::Format::Binary), everyType());
}

// Python's plistlib shares no code with libplist: it reads our binary and writes its own.
TEST_F(PlistPeerTest, PythonPlistlibReadsOursAndWritesWhatWeRead) {
    Value value = everyType();
    (*value.asDictionary())["dates"] = Array{Date{726000000.5}, Date{-99.25}};
    writeFile("ours.bin", *Plist::dataWithPropertyList(value, Plist::Format::Binary));
    const char* script = R"(import plistlib, sys
with open(sys.argv[1], 'rb') as f: v = plistlib.load(f)
assert v['strings'][3] == 'h\u00e9llo \u2713 \U0001F600', v['strings']
assert v['integers'][2] == -2**63 and v['data'][1] == b'\x00\xff\x10\x00', v
with open(sys.argv[2], 'wb') as f: plistlib.dump(v, f, fmt=plistlib.FMT_BINARY, sort_keys=True)
)";
    ASSERT_EQ(test::runCommand({"python3", "-c", script, at("ours.bin"), at("theirs.bin")}), 0);
    EXPECT_EQ(readFile("theirs.bin", Plist::Format::Binary), value);
}

} // namespace
} // namespace pf
