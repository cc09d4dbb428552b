/*
 * Checks a Mach-O reader and its symbol lookup on two images: a 32-bit ARM one written byte by
 * byte, and an arm64 library built by clang and lld while the test runs. The bytes are handed over
 * with the address they count as loaded at; an image is initialised from them, then a symbol table
 * from the image, and a lookup delivers name and address through a callback. The tests for damaged
 * input patch finished bytes, partly at offsets that the fixture records as it writes, so the
 * bytes must be built before they are spoiled.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "analytics/Source/TallyKLCrashMachOImage.h"
#include "analytics/Source/TallyKLCrashSymbolTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunCommand.h"

namespace tally::test {
namespace {

using std::chrono::seconds;

// Both fields keep their defaults unless the callback runs, so address 0 and an empty name show
// that a failed lookup reported nothing.
struct Found {
    std::uint64_t address = 0;
    std::string name;
};

// Copies the name into a string, so the result does not depend on how long the pointer stays
// valid.
void keep(std::uint64_t address, const char* name, void* context) {
    *static_cast<Found*>(context) = {address, name};
}

// A 32-bit ARM dylib as it lies in memory, written byte by byte in either byte order (the
// linker at hand cannot write 32-bit ARM). __TEXT sits at 0x4000 in the file's address space,
// __LINKEDIT right after it, so memory offset = address − 0x4000.
class Arm32Image {
public:
    static constexpr std::uint32_t kTextAddress = 0x4000;
    static constexpr std::uint32_t kLinkeditAddress = 0x4200;
    static constexpr std::size_t kHeaderSize = 28;

    // The parts of a 12-byte symbol entry that a test chooses; bytes() works out the name index
    // and the section number.
    struct Symbol {
        std::string name;
        std::uint8_t type;
        std::uint16_t description;
        std::uint32_t value;
    };

    // Locals first, then globals, as the linker orders them.
    std::vector<Symbol> locals = {
        {"_helper", 0x0E, 0, 0x4110},
        {"_localTwin", 0x0E, 0, 0x4120},
    };
    std::vector<Symbol> globals = {
        {"_thumbFunc", 0x0F, 0x0008, 0x4120},  // N_ARM_THUMB_DEF
        {"_armFunc", 0x0F, 0, 0x4100},
        {"_stab", 0x24, 0, 0x4130},    // a debugging entry (N_FUN)
        {"_printf", 0x01, 0, 0},       // undefined
    };
    // bytes() reads both switches and the symbol lists, so change them before calling it.
    bool swapped = false;
    bool withDynamicSymbolTable = true;

    // Offsets of fields a test may spoil.
    std::size_t symtabCommand = 0, dysymtabCommand = 0, textSegmentName = 0, stringTable = 0;

    // With the default symbols the header ends at 28, the __TEXT command at 152, __LINKEDIT at
    // 208, the symbol table command at 232 and the dynamic one at 312. Six symbols take 72 bytes
    // from 0x200, so the strings start at 0x248. Extra symbols must still fit below 0x300, as the
    // writers check no bounds. Each call starts from zeroed bytes and sets the recorded offsets
    // again.
    std::vector<std::uint8_t> bytes() {
        out_.assign(0x300, 0);
        std::size_t at = kHeaderSize;
        const std::size_t textCommand = at;
        segment(at, "__TEXT", kTextAddress, 0x200, 0, 1);
        section(at, "__text", "__TEXT", 0x4100, 0x40);
        segment(at, "__LINKEDIT", kLinkeditAddress, 0x100, 0x200, 0);
        textSegmentName = textCommand + 8;

        std::vector<Symbol> all = locals;
        all.insert(all.end(), globals.begin(), globals.end());
        // Index 0 is the empty name, so real names start at 1: _helper at 1, _localTwin at 1 + 8 =
        // 9, _thumbFunc at 9 + 11 = 20.
        std::string strings(1, '\0');
        std::vector<std::uint32_t> indexes;
        for (const auto& s : all) {
            indexes.push_back(static_cast<std::uint32_t>(strings.size()));
            strings += s.name + '\0';
        }
        const std::uint32_t symbolOffset = 0x200;
        const std::uint32_t stringOffset = symbolOffset + static_cast<std::uint32_t>(all.size() * 12);
        symtabCommand = at;
        word(at, 0x2), word(at, 24), word(at, symbolOffset), word(at, static_cast<std::uint32_t>(all.size()));
        word(at, stringOffset), word(at, static_cast<std::uint32_t>(strings.size()));
        std::uint32_t commands = 4;
        if (withDynamicSymbolTable) {
            dysymtabCommand = at;
            word(at, 0xB), word(at, 80);
            // Two ranges, each a first index and a count: by default 0 and 2 for the locals, 2 and
            // 4 for the globals.
            word(at, 0), word(at, static_cast<std::uint32_t>(locals.size()));
            word(at, static_cast<std::uint32_t>(locals.size())), word(at, static_cast<std::uint32_t>(globals.size()));
            // Six words are written, which is 24 bytes; the rest of the 80-byte command stays
            // zero.
            at += 80 - 24;
        } else {
            commands = 3;
        }
        // Written last because it needs the number and total size of the commands. The magic goes
        // through word() too, so in a swapped image it reads reversed, which tells a reader the
        // byte order.
        std::size_t h = 0;
        word(h, 0xFEEDFACE), word(h, 12), word(h, 9), word(h, 6), word(h, commands);
        word(h, static_cast<std::uint32_t>(at - kHeaderSize)), word(h, 0);

        std::size_t s = symbolOffset;
        for (std::size_t i = 0; i < all.size(); ++i) {
            word(s, indexes[i]);
            out_[s++] = all[i].type;
            // Section numbers count from 1, here __text; an undefined symbol has 0.
            out_[s++] = all[i].type == 0x01 ? 0 : 1;
            half(s, all[i].description);
            word(s, all[i].value);
        }
        stringTable = stringOffset;
        std::memcpy(out_.data() + stringOffset, strings.data(), strings.size());
        return out_;
    }

private:
    // Moves the caller's offset on, so calls joined by commas, which run left to right, fill
    // consecutive fields.
    void word(std::size_t& at, std::uint32_t v) {
        if (swapped) v = __builtin_bswap32(v);
        std::memcpy(out_.data() + at, &v, 4);
        at += 4;
    }
    void half(std::size_t& at, std::uint16_t v) {
        if (swapped) v = __builtin_bswap16(v);
        std::memcpy(out_.data() + at, &v, 2);
        at += 2;
    }
    // strncpy fills the rest of the 16-byte field with zeros.
    void name(std::size_t& at, const char* text) {
        std::strncpy(reinterpret_cast<char*>(out_.data() + at), text, 16);
        at += 16;
    }
    // The command's size counts 68 bytes for each section, so the caller must write that many
    // section headers right after it.
    void segment(std::size_t& at, const char* segname, std::uint32_t address, std::uint32_t size, std::uint32_t offset,
                 std::uint32_t sections) {
        word(at, 0x1), word(at, 56 + 68 * sections), name(at, segname);
        word(at, address), word(at, size), word(at, offset), word(at, size);
        word(at, 5), word(at, 5), word(at, sections), word(at, 0);
    }
    void section(std::size_t& at, const char* sectname, const char* segname, std::uint32_t address,
                 std::uint32_t size) {
        name(at, sectname), name(at, segname);
        word(at, address), word(at, size);
        // The section's file offset stays 0, so mapping has to go by address: 0x4100 − 0x4000 =
        // 0x100 bytes into the image.
        for (int i = 0; i < 7; ++i) word(at, 0);  // offset .. reserved2
    }

    std::vector<std::uint8_t> out_;
};

constexpr std::uint64_t kLoadAddress = 0x2f000000;

// For example, 0x4100 becomes 0x2f000000 + 0x4100 − 0x4000 = 0x2f000100.
std::uint64_t loaded(std::uint64_t fileAddress) { return kLoadAddress + fileAddress - Arm32Image::kTextAddress; }

TEST(TallyMachO, ReadsA32BitArmImageInEitherByteOrder) {
    for (bool swapped : {false, true}) {
        Arm32Image fixture;
        fixture.swapped = swapped;
        const auto bytes = fixture.bytes();
        TallyKLCrashMachOImage image;
        ASSERT_EQ(image.initialise({kLoadAddress, bytes}, "/usr/lib/libarm.dylib", kLoadAddress), 0) << swapped;
        EXPECT_FALSE(image.is64Bit());
        EXPECT_EQ(image.cpuType(), 12u);
        EXPECT_EQ(image.cpuSubtype(), 9u);
        EXPECT_EQ(image.textAddress(), Arm32Image::kTextAddress);
        EXPECT_EQ(image.textSize(), 0x200u);
        EXPECT_EQ(image.vmSlide(), static_cast<std::int64_t>(kLoadAddress - Arm32Image::kTextAddress));
        // The range is that of __TEXT with its end excluded: 0x200 bytes reach up to offset 0x1ff.
        EXPECT_TRUE(image.containsAddress(kLoadAddress));
        EXPECT_TRUE(image.containsAddress(kLoadAddress + 0x1ff));
        EXPECT_FALSE(image.containsAddress(kLoadAddress + 0x200));
        EXPECT_FALSE(image.containsAddress(kLoadAddress - 1));

        TallyKLCrashMemoryObject text;
        ASSERT_EQ(image.mapSection("__TEXT", "__text", text), 0);
        EXPECT_EQ(text.taskAddress(), loaded(0x4100));
        EXPECT_EQ(text.length(), 0x40u);
        // The mapped section points into the fixture's own buffer, so bytes must outlive the image
        // and whatever is mapped from it.
        EXPECT_EQ(text.localAddress(), bytes.data() + 0x100);
        EXPECT_EQ(image.mapSection("__TEXT", "__const", text), kKLCrashENotFound);
        EXPECT_EQ(image.mapSection("__DATA", "__data", text), kKLCrashENotFound);
    }
}

TEST(TallyMachO, FindsTheClosestDefinedSymbolAtOrBelowThePc) {
    // At 0x4124 the name depends on the dynamic table: without it the symbols are taken in file
    // order, where the local twin comes first and keeps the tie. At 0x4112 the local at 0x4110
    // beats the global at 0x4100, so a match among the globals must not end the search.
    const struct {
        std::uint64_t pc;
        bool dynamicTable;
        int error;
        std::uint64_t address;
        const char* name;
    } cases[] = {
        {loaded(0x4100), true, 0, loaded(0x4100), "_armFunc"},  // the symbol's own address
        {loaded(0x410c), true, 0, loaded(0x4100), "_armFunc"},
        {loaded(0x4112), true, 0, loaded(0x4110), "_helper"},  // a local symbol
        // The Thumb function is reported with bit 0 set; the global range is searched first,
        // so the local twin at the same address loses the tie.
        {loaded(0x4124), true, 0, loaded(0x4121), "_thumbFunc"},
        {loaded(0x4124), false, 0, loaded(0x4120), "_localTwin"},
        {loaded(0x4134), true, 0, loaded(0x4121), "_thumbFunc"},  // past the debugging entry
        // Below every symbol in __TEXT: the one defined before __TEXT is not in the image.
        {loaded(0x40ff), true, kKLCrashENotFound, 0, ""},
        {loaded(0x40ff), false, kKLCrashENotFound, 0, ""},
    };
    for (const auto& c : cases) {
        Arm32Image fixture;
        // Lies at 0x3ff0; if it were accepted, pc 0x40ff would resolve to it. As one more local it
        // also moves the first global index from 2 to 3.
        fixture.locals.push_back({"_beforeText", 0x0E, 0, Arm32Image::kTextAddress - 0x10});
        fixture.withDynamicSymbolTable = c.dynamicTable;
        const auto bytes = fixture.bytes();
        TallyKLCrashMachOImage image;
        ASSERT_EQ(image.initialise({kLoadAddress, bytes}, "libarm", kLoadAddress), 0);
        TallyKLCrashSymbolTable table;
        ASSERT_EQ(table.initialise(image), 0);
        Found found;
        EXPECT_EQ(table.symbolForAddress(c.pc, keep, &found), c.error) << std::hex << c.pc;
        EXPECT_EQ(found.address, c.address) << std::hex << c.pc;
        EXPECT_EQ(found.name, c.name) << std::hex << c.pc;
    }
}

// Writes in the host's byte order, which matches a fixture whose swapped flag is false.
void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(TallyMachO, RefusesDamagedImages) {
    using Spoil = void (*)(Arm32Image&, std::vector<std::uint8_t>&);
    // Offset 20 is the header's total command size, and 0x1000 exceeds the 0x300 bytes given.
    // Offset 28 + 4 is the size field of the first command. The renamed segment reads __TEXX.
    const struct {
        const char* name;
        Spoil spoil;
        int error;
    } cases[] = {
        {"not a Mach-O magic", [](Arm32Image&, std::vector<std::uint8_t>& b) { putWord(b, 0, 0x464c457f); },
         kKLCrashEInvalidArgument},
        {"header cut short", [](Arm32Image&, std::vector<std::uint8_t>& b) { b.resize(20); }, kKLCrashEInternal},
        {"load commands past the memory", [](Arm32Image&, std::vector<std::uint8_t>& b) { putWord(b, 20, 0x1000); },
         kKLCrashENoMemory},
        {"no __TEXT", [](Arm32Image& f, std::vector<std::uint8_t>& b) { b[f.textSegmentName + 5] = 'X'; },
         kKLCrashEInvalidArgument},
        // A command claiming no size would hold the walk in place for ever.
        {"a command of size 0", [](Arm32Image&, std::vector<std::uint8_t>& b) { putWord(b, 28 + 4, 0); },
         kKLCrashEInvalidArgument},
    };
    for (const auto& c : cases) {
        Arm32Image fixture;
        auto bytes = fixture.bytes();
        c.spoil(fixture, bytes);
        TallyKLCrashMachOImage image;
        EXPECT_EQ(image.initialise({kLoadAddress, bytes}, "libarm", kLoadAddress), c.error) << c.name;
    }
}

TEST(TallyMachO, RefusesDamagedSymbolTables) {
    using Spoil = void (*)(Arm32Image&, std::vector<std::uint8_t>&);
    // In the symbol table command, offset 8 is where the symbols start and 20 the size of the
    // strings; in the dynamic one, 20 is the number of globals, and 2 + 7 runs past the six
    // symbols. The last two rows build a table and fail only when a name is read: entry 3 is
    // _armFunc, the match for 0x410c. lookupError counts only where building succeeds.
    const struct {
        const char* name;
        Spoil spoil;
        int initialiseError;
        int lookupError;
    } cases[] = {
        {"no LC_SYMTAB", [](Arm32Image& f, std::vector<std::uint8_t>& b) { putWord(b, f.symtabCommand, 0x99); },
         kKLCrashENotFound, 0},
        {"symbols before __LINKEDIT",
         [](Arm32Image& f, std::vector<std::uint8_t>& b) { putWord(b, f.symtabCommand + 8, 0x100); },
         kKLCrashEInternal, 0},
        {"strings past __LINKEDIT",
         [](Arm32Image& f, std::vector<std::uint8_t>& b) { putWord(b, f.symtabCommand + 20, 0x1000); },
         kKLCrashEInternal, 0},
        {"global range past the symbols",
         [](Arm32Image& f, std::vector<std::uint8_t>& b) { putWord(b, f.dysymtabCommand + 20, 7); },
         kKLCrashEInvalidArgument, 0},
        {"a name index past the strings",
         [](Arm32Image&, std::vector<std::uint8_t>& b) { putWord(b, 0x200 + 3 * 12, 0x400); }, 0,
         kKLCrashEInvalidArgument},
        // The string table ends inside "_armFunc": its name has no terminator in the table.
        {"a name without its terminator",
         [](Arm32Image& f, std::vector<std::uint8_t>& b) {
             // _armFunc starts at 1 + 8 + 11 + 11 = 31, so a size of 34 keeps just its first three
             // letters.
             putWord(b, f.symtabCommand + 20, 1 + 8 + 11 + 11 + 3);
         },
         0, kKLCrashEInvalidArgument},
    };
    for (const auto& c : cases) {
        Arm32Image fixture;
        auto bytes = fixture.bytes();
        c.spoil(fixture, bytes);
        TallyKLCrashMachOImage image;
        // The image must still load, so that the error comes from building the table or from the
        // lookup.
        ASSERT_EQ(image.initialise({kLoadAddress, bytes}, "libarm", kLoadAddress), 0) << c.name;
        TallyKLCrashSymbolTable table;
        EXPECT_EQ(table.initialise(image), c.initialiseError) << c.name;
        Found found;
        // A table that failed to build answers no lookup.
        EXPECT_EQ(table.symbolForAddress(loaded(0x410c), keep, &found),
                  c.initialiseError != 0 ? kKLCrashEInvalidArgument : c.lookupError)
            << c.name;
        EXPECT_EQ(found.name, "") << c.name;
    }
}

// An arm64 dylib linked by clang and ld64.lld, placed in memory as the loader would place it
// (its segments lie in the file as in memory), and cross-checked against llvm-nm.
class TallyMachOArm64 : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X letters in place, so it needs a writable string, which then holds
        // the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "machofx-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
        const auto source = dir_ / "fixture.c";
        // The stream is a temporary and closes at the end of this statement, so the source is
        // complete before clang reads it. hidden is noinline to remain a function of its own with
        // a local symbol; the test counts on four.
        std::ofstream(source) << R"(
__attribute__((noinline)) static int hidden(int x) { return x ^ 0x55; }
int helperOne(int x) { return x * 3 + 1; }
int helperTwo(int x) { return hidden(x) + helperOne(x); }
int helperThree(int x) { return helperTwo(x) * helperTwo(x + 1); }
)";
        dylib_ = dir_ / "libfixture.dylib";
        // The source includes nothing and -nostdlib leaves out the standard libraries, so no Apple
        // SDK is needed.
        ASSERT_EQ(pf::test::runCommand({"clang", "--target=arm64-apple-macos11", "-fuse-ld=lld", "-nostdlib",
                                        "-shared", "-O1", "-o", dylib_.string(), source.string()}),
                  0);
        std::ifstream in(dylib_, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Also runs when SetUp stops at an ASSERT, so a failed compile leaves no directory behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // llvm-nm's defined text symbols: (value, name).
    std::vector<std::pair<std::uint64_t, std::string>> nmTextSymbols() const {
        pf::test::ChildProcess nm({"llvm-nm", "--defined-only", dylib_.string()}, pf::test::ChildProcess::Output::Capture,
                                  pf::test::ChildProcess::Output::Inherit);
        // Reads all output before waiting, as a child blocked on a full pipe would not exit. A
        // read without a value counts as empty output and then fails the test's symbol count.
        std::istringstream lines(nm.readToEnd(pf::test::ChildProcess::Stream::Out, seconds(30)).value_or(""));
        EXPECT_EQ(nm.waitForExit(seconds(10)), 0);
        std::vector<std::pair<std::uint64_t, std::string>> symbols;
        std::string value, type, name;
        // This relies on --defined-only: an undefined symbol is listed without a value, which
        // would shift the three fields. T marks a global text symbol, t a local one such as
        // hidden.
        while (lines >> value >> type >> name)
            if (type == "T" || type == "t") symbols.emplace_back(std::stoull(value, nullptr, 16), name);
        return symbols;
    }

    std::filesystem::path dir_;
    std::filesystem::path dylib_;
    std::vector<std::uint8_t> bytes_;
};

TEST_F(TallyMachOArm64, EveryFunctionResolvesAsLlvmNmNamesIt) {
    constexpr std::uint64_t base = 0x7f1234560000;
    TallyKLCrashMachOImage image;
    ASSERT_EQ(image.initialise({base, bytes_}, dylib_.string(), base), 0);
    EXPECT_TRUE(image.is64Bit());
    EXPECT_EQ(image.cpuType(), 0x100000Cu);
    // The slide equals the load address because __TEXT of this library is linked at 0.
    EXPECT_EQ(image.vmSlide(), static_cast<std::int64_t>(base));
    TallyKLCrashSymbolTable table;
    ASSERT_EQ(table.initialise(image), 0);

    const auto symbols = nmTextSymbols();
    // Checked first, since the loop below would pass on an empty list.
    ASSERT_EQ(symbols.size(), 4u);
    for (const auto& [value, name] : symbols) {
        // An arm64 instruction takes 4 bytes, so the second pc is one instruction into the
        // function and must still resolve to its start.
        for (std::uint64_t into : {0, 4}) {
            Found found;
            ASSERT_EQ(table.symbolForAddress(base + value + into, keep, &found), 0) << name;
            EXPECT_EQ(found.name, name);
            EXPECT_EQ(found.address, base + value);
        }
    }
}

} // namespace
} // namespace tally::test
