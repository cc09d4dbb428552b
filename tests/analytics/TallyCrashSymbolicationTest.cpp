/*
 * Checks which name a frame address gets when a symbol table and class metadata may both offer a
 * candidate, and how that name is formatted and cut. The fake sources give a canned answer or
 * error, whatever address they are asked for. Each test passes its sources, a strategy and a frame
 * address to symbolForFrame, which reports through the keep callback into the Named given as
 * context.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "analytics/Source/TallyKLCrashError.h"
#include "analytics/Source/TallyKLCrashSymbolication.h"

namespace tally::test {
namespace {

// A symbol source with one answer.
struct Symbols final : TallyKLCrashSymbolSource {
    // Any value but 0 is returned without calling back, so address and name then never reach the
    // caller.
    int error = 0;
    std::uint64_t address = 0;
    std::string name;
    int symbolForAddress(std::uint64_t, TallyKLCrashSymbolCallback callback, void* context) const override {
        if (error == 0) callback(address, name.c_str(), context);
        return error;
    }
};

// A class-metadata source with one answer.
struct Methods final : TallyKLCrashMethodSource {
    int error = 0;
    // Sets the sign of the formatted name: true gives +[Foo barWith:], false gives -[Foo bar].
    bool isMeta = false;
    std::string className;
    std::string methodName;
    std::uint64_t implementation = 0;
    int findMethod(std::uint64_t, TallyKLCrashMethodCallback callback, void* context) const override {
        if (error == 0) callback(isMeta, className.c_str(), methodName.c_str(), implementation, context);
        return error;
    }
};

struct Named {
    std::uint64_t address = 0;
    std::string name;
};

// The context must point to a Named. The name is copied into a std::string, so a test can read it
// after the callback has returned.
void keep(std::uint64_t address, const char* name, void* context) { *static_cast<Named*>(context) = {address, name}; }

Symbols symbolAt(std::uint64_t address, std::string name) {
    Symbols s;
    s.address = address;
    s.name = std::move(name);
    return s;
}

Methods methodAt(std::uint64_t implementation, bool isMeta, std::string className, std::string methodName) {
    Methods m;
    m.implementation = implementation;
    m.isMeta = isMeta;
    m.className = std::move(className);
    m.methodName = std::move(methodName);
    return m;
}

Symbols missingSymbol() {
    Symbols s;
    s.error = kKLCrashENotFound;
    return s;
}

Methods missingMethod() {
    Methods m;
    m.error = kKLCrashENotFound;
    return m;
}

// The frame at 0x140 lies above every candidate, so the higher address is the closer one: 0x100 is
// 0x40 away, 0x80 is 0xC0 away. In the first case the method at 0x120 is closer still, yet the
// symbol wins because the strategy asks for the symbol table alone. When one source finds nothing,
// the other's answer stands.
TEST(TallyCrashSymbolication, TheCloserCandidateWinsAndTiesGoToTheClassMetadata) {
    const struct {
        const char* name;
        Symbols symbols;
        Methods methods;
        std::uint32_t strategy;
        int error;
        Named expected;
    } cases[] = {
        {"symbol table alone", symbolAt(0x100, "main"), methodAt(0x120, false, "Foo", "bar"),
         kKLCrashSymbolStrategySymbolTable, 0, {0x100, "main"}},
        {"a tie", symbolAt(0x100, "main"), methodAt(0x100, false, "Foo", "bar"), kKLCrashSymbolStrategyAll, 0,
         {0x100, "-[Foo bar]"}},
        {"the symbol is closer", symbolAt(0x100, "main"), methodAt(0x80, false, "Foo", "bar"),
         kKLCrashSymbolStrategyAll, 0, {0x100, "main"}},
        {"a class method is closer", symbolAt(0x80, "main"), methodAt(0x100, true, "Foo", "barWith:"),
         kKLCrashSymbolStrategyAll, 0, {0x100, "+[Foo barWith:]"}},
        {"no metadata", symbolAt(0x80, "main"), missingMethod(), kKLCrashSymbolStrategyAll, 0, {0x80, "main"}},
        {"no symbol", missingSymbol(), methodAt(0x100, false, "Foo", "bar"), kKLCrashSymbolStrategyAll, 0,
         {0x100, "-[Foo bar]"}},
        {"nothing anywhere", missingSymbol(), missingMethod(), kKLCrashSymbolStrategyAll, kKLCrashENotFound, {}},
        {"nothing asked for", symbolAt(0x80, "main"), methodAt(0x100, false, "Foo", "bar"),
         kKLCrashSymbolStrategyNone, kKLCrashEInternal, {}},
    };
    for (const auto& c : cases) {
        // Fresh for each case: where an error is expected, it must still hold address 0 and an
        // empty name.
        Named named;
        EXPECT_EQ(TallyKLCrashSymbolication::symbolForFrame(&c.symbols, &c.methods, c.strategy, 0x140, keep, &named),
                  c.error)
            << c.name;
        EXPECT_EQ(named.address, c.expected.address) << c.name;
        EXPECT_EQ(named.name, c.expected.name) << c.name;
    }
}

// The limit counts bytes, and a UTF-8 character that does not fit whole is dropped. 254 letters
// plus a two-byte character make 256, so 254 remain and the z does not move up into the free byte.
// In the class name 2 + 251 + 3 is also 256: the result stops at 253, without selector or closing
// bracket.
TEST(TallyCrashSymbolication, NamesAreCutAt255Characters) {
    const std::string longClass(300, 'C');
    // "-[" + class + " " + selector + "]" is exactly 255 characters with these lengths.
    const std::string fittingClass(240, 'C');
    // 2 + 240 + 1 + 11 + 1 = 255, so even the closing bracket still goes in.
    const std::string fittingSelector(11, 's');
    const struct {
        const char* name;
        Symbols symbols;
        Methods methods;
        std::string expected;
    } cases[] = {
        {"a long symbol", symbolAt(0x100, std::string(300, 's')), missingMethod(), std::string(255, 's')},
        {"a cut inside the class name", missingSymbol(), methodAt(0x100, false, longClass, "bar"),
         "-[" + longClass.substr(0, 253)},
        {"a method name that just fits", missingSymbol(), methodAt(0x100, false, fittingClass, fittingSelector),
         "-[" + fittingClass + " " + fittingSelector + "]"},
        // A cut ends where a character ends, and nothing goes in after it.
        {"a character across the cut", symbolAt(0x100, std::string(254, 's') + "\xC3\xA9z"), missingMethod(),
         std::string(254, 's')},
        {"a character across the cut in the class name", missingSymbol(),
         methodAt(0x100, false, std::string(251, 'C') + "\xE2\x82\xAC", "bar"), "-[" + std::string(251, 'C')},
        {"a character ending at the cut", symbolAt(0x100, std::string(253, 's') + "\xC3\xA9z"), missingMethod(),
         std::string(253, 's') + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        Named named;
        ASSERT_EQ(TallyKLCrashSymbolication::symbolForFrame(&c.symbols, &c.methods, kKLCrashSymbolStrategyAll, 0x100,
                                                            keep, &named),
                  0)
            << c.name;
        EXPECT_EQ(named.name, c.expected) << c.name;
        EXPECT_LE(named.name.size(), TallyKLCrashSymbolication::kMaxNameLength) << c.name;
    }
}

// With no method found, the symbol's name is kept although both sources were asked. A null symbol
// source is accepted and counts as finding nothing.
TEST(TallyCrashSymbolication, TheClassMetadataOfThisSystemFindsNothing) {
    const TallyKLCrashClassMetadata metadata;
    const auto symbols = symbolAt(0x1000, "_start");
    Named named;
    EXPECT_EQ(TallyKLCrashSymbolication::symbolForFrame(&symbols, &metadata, kKLCrashSymbolStrategyAll, 0x1010, keep,
                                                        &named),
              0);
    EXPECT_EQ(named.name, "_start");
    // named still holds _start from the call before, so only the return value tells anything here.
    EXPECT_EQ(TallyKLCrashSymbolication::symbolForFrame(nullptr, &metadata, kKLCrashSymbolStrategyAll, 0x1010, keep,
                                                        &named),
              kKLCrashENotFound);
    EXPECT_STREQ(TallyKLCrashErrorText(kKLCrashENotFound), "Not found");
    EXPECT_STREQ(TallyKLCrashErrorText(42), "Unhandled error code");
}

} // namespace
} // namespace tally::test
