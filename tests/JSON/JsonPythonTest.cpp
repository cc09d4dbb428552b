// Python's json module is the independent reader and writer for the strict subset: it must
// read our text to the values it reads from the original, and what it writes (ASCII-escaped
// with surrogate pairs, and indented UTF-8) must read back to our value.
#include <gtest/gtest.h>

#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"
#include "platform/storage/FileUtil.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempHome.h"

namespace trevlin {
namespace {

TEST(JsonPythonTest, PythonAgreesOnTheStrictSubset) {
    const std::vector<std::string> documents = {
        R"({"k": [1, 2.50, -0, 1e3, 0.1, -12.5e-3, 1E+2, 123456789012345678901234567890]})",
        R"(["q\"b\\s\/ \b\f\n\r\t", "\u0001\u001F", "\u00e9 é ✓", "\ud83d\ude00 😀", "\ud83d\udfff", ""])",
        R"({"a": {"b": [true, false, null, [], {}]}, "a2": {"": "empty key"}, "dup": 1, "dup": 2})",
        R"([[[[[[[[[[{"deep": [0]}]]]]]]]]]])",
        R"({"text with spaces and \"quotes\"": "value\nwith\nlines", "ü": "ß"})",
    };
    pf::test::TempHome home;
    // Builds names such as "ours0.json"; the script's '%s/%s%d.json' has to give the same paths.
    auto at = [&](const std::string& name, std::size_t i) { return home.path() + "/" + name + std::to_string(i) + ".json"; };
    std::vector<JsonValue> ours;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        PJsonParser parser;
        std::optional<JsonValue> value = parser.objectWithString(documents[i]);
        ASSERT_TRUE(value) << documents[i];
        PJsonWriter writer;
        std::optional<std::string> text = writer.stringWithObject(*value);
        ASSERT_TRUE(text);
        // The same writer now sorts keys as well as indenting. The script compares dictionaries,
        // which ignore key order, so both texts can be held to one original.
        writer.setHumanReadable(true);
        writer.setSortKeys(true);
        std::optional<std::string> pretty = writer.stringWithObject(*value);
        ASSERT_TRUE(pretty);
        ASSERT_TRUE(pf::FileUtil::writeAtomically(at("original", i), pf::dataFromString(documents[i])));
        ASSERT_TRUE(pf::FileUtil::writeAtomically(at("ours", i), pf::dataFromString(*text)));
        ASSERT_TRUE(pf::FileUtil::writeAtomically(at("ourspretty", i), pf::dataFromString(*pretty)));
        ours.push_back(*value);
    }
    // The exact load turns numbers into Decimal, so 2.50 equals 2.5 and long integers or fractions
    // are compared without rounding. The plain load supplies the values Python writes back out.
    const char* script = R"(import json, sys
from decimal import Decimal
def load(path, exact):
    with open(path, encoding='utf-8') as f:
        return json.load(f, parse_float=Decimal, parse_int=Decimal) if exact else json.load(f)
home, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    at = lambda name: '%s/%s%d.json' % (home, name, i)
    original = load(at('original'), True)
    for name in ('ours', 'ourspretty'):
        assert load(at(name), True) == original, (name, i)
    value = load(at('original'), False)
    with open(at('ascii'), 'w', encoding='ascii') as f: f.write(json.dumps(value, ensure_ascii=True))
    with open(at('indented'), 'w', encoding='utf-8') as f: f.write(json.dumps(value, ensure_ascii=False, indent=2))
)";
    // A failed assert in the script gives a non-zero exit status. Stopping here matters because
    // the loop below reads files that the script writes.
    ASSERT_EQ(pf::test::runCommand({"python3", "-c", script, home.path(), std::to_string(documents.size())}), 0);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        for (const char* name : {"ascii", "indented"}) {
            std::optional<pf::Data> text = pf::FileUtil::readFile(at(name, i));
            ASSERT_TRUE(text);
            PJsonParser parser;
            // Numbers must compare by value, not spelling: Python returns 1e3 as 1000.0 and -0 as
            // 0.
            EXPECT_EQ(parser.objectWithString(pf::stringFromData(*text)), ours[i]) << name << i;
        }
    }
}

} // namespace
} // namespace trevlin
