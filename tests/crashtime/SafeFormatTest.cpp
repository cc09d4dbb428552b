/*
 * Checks the formatter's text and its returned length, first with ample room, then in buffers too
 * small for the result. A table pairs each expected string with what a helper produced, and the
 * helper also compares the returned length with the terminated text, so each row tests both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/crashtime/SafeFormat.h"

namespace pf {
namespace {

TEST(SafeFormat, FillsPlaceholdersInOrderAndLeavesTheRestAsTheyStand) {
    const int number = -42;
    const auto* pointer = reinterpret_cast<const void*>(std::uintptr_t{0x7ffe12ab});
    // Typed as a string pointer so that %s receives a null string and writes (null); the bare
    // nullptr in the first row goes to %p and gives 0x0.
    const char* none = nullptr;
    struct Case {
        std::string expected;
        std::string got;
    };
    auto format = [](const char* text, std::initializer_list<SafeFormatArg> args) {
        char out[128];
        const std::size_t length = safeFormat(out, sizeof out, text, args);
        EXPECT_EQ(length, std::string(out).size()) << text;
        return std::string(out);
    };
    const Case cases[] = {
        {"signal 11, info 0x7ffe12ab, uapVoid 0x0\n", format("signal %d, info %p, uapVoid %p\n", {11, pointer, nullptr})},
        {"-42 4294967254 ffffffd6", format("%d %u %x", {number, static_cast<unsigned>(number), static_cast<unsigned>(number)})},
        {"-9223372036854775808 18446744073709551615", format("%d %u", {INT64_MIN, UINT64_MAX})},
        {"Unable to install handler for 6 (Invalid argument)\n",
         format("Unable to install handler for %d (%s)\n", {6, "Invalid argument"})},
        {"(null) and 100%", format("%s and 100%%", {none})},
        // Fewer values than placeholders, and a kind not known: written as they stand.
        {"[Allocator] Mapping failed %d\n", format("[Allocator] Mapping failed %d\n", {})},
        {"7 %q %d", format("%d %q %d", {7})},
        {"ends with %", format("ends with %", {1})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(SafeFormat, CutsAtTheBufferAndAlwaysTerminates) {
    char out[8];
    // Seven characters and the terminator fill the eight bytes, so 123456 is cut after its first
    // digit. The result counts what was written, 7, not the 12 characters of the full text.
    EXPECT_EQ(safeFormat(out, sizeof out, "value %d", {123456}), 7u);
    EXPECT_STREQ(out, "value 1");
    char one[1];
    EXPECT_EQ(safeFormat(one, sizeof one, "%d", {5}), 0u);
    EXPECT_STREQ(one, "");
}

} // namespace
} // namespace pf
