/*
 * Checks the conversion between the bytes of a DNS-SD TXT record and a dictionary, in both
 * directions. wire() builds the bytes without using the code under test. The dictionary's optional
 * values tell two forms apart: no value for a bare key, and an empty value for a key followed by =
 * and nothing more.
 */
#include "platform/dnssd/TxtRecord.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

// Puts a one-byte length before each string: "a=1" becomes 3, a, =, 1. The cast would wrap above
// 255, so strings must stay within that.
Data wire(std::initializer_list<std::string> strings) {
    Data out;
    for (const auto& s : strings) {
        out.push_back(static_cast<std::uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::optional<Data> value(const char* text) { return dataFromString(text); }

TEST(TxtRecord, ParsingFollowsTheDnsSdRules) {
    struct Case {
        const char* name;
        Data input;
        TxtRecordDictionary expected;
    };
    Data truncated = wire({"a=1"});
    truncated.push_back(9);  // claims 9 bytes, only 2 follow
    truncated.push_back('b');
    truncated.push_back('c');
    const Case cases[] = {
        {"key=value pairs", wire({"IncludesPeerToPeer=1", "txtvers=2"}),
         {{"IncludesPeerToPeer", value("1")}, {"txtvers", value("2")}}},
        {"bare key is a boolean without value", wire({"IncludesPeerToPeer"}), {{"IncludesPeerToPeer", std::nullopt}}},
        {"key= has an empty value", wire({"path="}), {{"path", Data{}}}},
        {"value keeps later = signs and any bytes", wire({std::string("k=a=b\0\xFF", 7)}),
         {{"k", Data{'a', '=', 'b', 0, 0xFF}}}},
        {"first of duplicate keys wins, case-insensitively", wire({"Key=1", "KEY=2", "key"}), {{"Key", value("1")}}},
        {"empty strings are skipped", wire({"", "a=1", ""}), {{"a", value("1")}}},
        {"strings without a key are skipped", wire({"=orphan", "b=2"}), {{"b", value("2")}}},
        {"a length past the end drops the rest", truncated, {{"a", value("1")}}},
        {"a lone length byte past the end", Data{5}, {}},
        {"empty record", Data{}, {}},
        {"the single empty string", Data{0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = TxtRecord::dictionaryFromTXTRecordData(c.input);
        ASSERT_EQ(parsed.size(), c.expected.size());
        for (const auto& [k, v] : c.expected) {
            const auto it = parsed.find(k);
            ASSERT_NE(it, parsed.end()) << k;
            // The lookup ignores case, so it would accept KEY for Key; the stored spelling needs
            // its own check.
            EXPECT_EQ(it->first, k);  // the first spelling is kept
            EXPECT_EQ(it->second, v) << k;
        }
    }
    EXPECT_TRUE(TxtRecord::dictionaryFromTXTRecordData(wire({"IncludesPeerToPeer"})).count("includespeertopeer"));
}

TEST(TxtRecord, BuildingRoundTripsAndRefusesWhatCannotBeWritten) {
    const TxtRecordDictionary dictionary{{"b", value("2")}, {"A", std::nullopt}, {"c", Data{}}};
    const auto data = TxtRecord::dataFromTXTRecordDictionary(dictionary);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, wire({"A", "b=2", "c="}));
    EXPECT_EQ(TxtRecord::dictionaryFromTXTRecordData(*data), dictionary);

    // An empty dictionary is still written as one empty string, a single zero length byte, not as
    // no bytes.
    EXPECT_EQ(TxtRecord::dataFromTXTRecordDictionary({}), Data{0});
    // The largest value for a one-letter key: 2 + 253 = 255 bytes, plus the length byte.
    EXPECT_EQ(TxtRecord::dataFromTXTRecordDictionary({{"k", Data(253, 'x')}})->size(), 256u);

    // A key containing = could not be read back: a=b=1 would parse as key a with value b=1.
    const TxtRecordDictionary bad[] = {
        {{"", value("1")}},
        {{"a=b", value("1")}},
        {{"k", Data(254, 'x')}},  // "k=" + 254 bytes is 256
    };
    for (const auto& d : bad) EXPECT_FALSE(TxtRecord::dataFromTXTRecordDictionary(d));
}

} // namespace
} // namespace pf
