#include "platform/crashtime/LoadedImages.h"

#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/RunUntil.h"

namespace pf {
namespace {

// The current snapshot, and whether it lists an image whose path holds `name`.
const LoadedImages::Snapshot* current(const char* name, bool& listed) {
    LoadedImages::Reader reader(LoadedImages::shared());
    const auto* snapshot = reader.snapshot();
    listed = false;
    for (int i = 0; snapshot && i < snapshot->count; ++i) listed |= std::strstr(snapshot->images[i].path, name) != nullptr;
    return snapshot;
}

// A small system library this process has not loaded, if any.
const char* notLoaded() {
    for (const char* candidate : {"libanl.so.1", "libutil.so.1"}) {
        if (void* loaded = ::dlopen(candidate, RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(loaded);
            continue;
        }
        return candidate;
    }
    return nullptr;
}

// Several parts refresh as they start; only a library loaded since makes the walk again, and
// then the snapshot lists it.
TEST(LoadedImages, ARefreshWalksTheImagesAgainOnlyWhenOneWasLoadedSince) {
    const char* library = notLoaded();
    if (!library) GTEST_SKIP() << "every library this test loads is loaded already";

    bool listed = false;
    LoadedImages::shared().refresh();
    const auto* first = current("libc.so", listed);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(listed);
    LoadedImages::shared().refresh();
    EXPECT_EQ(current("libc.so", listed), first) << "nothing was loaded, yet the images were walked again";

    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    LoadedImages::shared().refresh();
    const auto* after = current(library, listed);
    EXPECT_NE(after, first);
    EXPECT_TRUE(listed) << library << " is missing from the snapshot taken after it was loaded";
    ::dlclose(handle);
}

// Crash time may come before the ordered snapshot: a frame's symbol found one by one among
// the symbols as listed must be the one the ordered table names (duplicates at one start,
// unsized symbols that reach the next start or the text's end, sized ones that end short).
TEST(LoadedImages, SymbolsAsListedNameWhatTheOrderedTableNames) {
    auto ordered = std::make_unique<LoadedImages::Snapshot>();
    auto listed = std::make_unique<LoadedImages::Snapshot>();
    ordered->take(LoadedImages::Symbols::Ordered);
    listed->take(LoadedImages::Symbols::AsListed);
    ASSERT_TRUE(ordered->ordered);
    ASSERT_FALSE(listed->ordered);
    ASSERT_EQ(ordered->count, listed->count);
    for (int i = 0; i < ordered->count; ++i) {
        const LoadedImage& image = ordered->images[i];
        ASSERT_STREQ(image.path, listed->images[i].path);
        const LoadedSymbol* symbols = ordered->symbols.data() + image.firstSymbol;
        for (std::uint32_t s = 0; s < image.symbolCount; ++s) {
            const LoadedSymbol& symbol = symbols[s];
            for (std::uint64_t address : {symbol.start - 1, symbol.start, symbol.start + 1, symbol.end - 1, symbol.end}) {
                SymbolMatch fromOrdered;
                SymbolMatch fromListed;
                const bool found = ordered->symbolFor(image, address, fromOrdered);
                ASSERT_EQ(listed->symbolFor(listed->images[i], address, fromListed), found) << image.path << " +" << std::hex << address - image.loadBias;
                if (!found) continue;
                EXPECT_EQ(fromListed.start, fromOrdered.start) << image.path << " +" << std::hex << address - image.loadBias;
                EXPECT_EQ(fromListed.name, fromOrdered.name) << image.path << " +" << std::hex << address - image.loadBias;
                EXPECT_EQ(fromListed.nameLength, fromOrdered.nameLength) << image.path << " +" << std::hex << address - image.loadBias;
            }
        }
    }
}

// The search among symbols as listed, on a table made for its edges: an alias after the
// symbol it shares a start with, unsized symbols that reach the next start or the text's end,
// a sized symbol that ends short inside a longer one; entries that are no defined function
// are passed over.
TEST(LoadedImages, SymbolsAsListedFindTheNearestSymbolThatReachesTheAddress) {
    static const char kStrings[] = "\0a\0alias\0b\0c\0d\0e\0data\0undefined";
    const auto name = [](const char* text) { return static_cast<ElfW(Word)>(std::string_view(kStrings, sizeof kStrings).find(std::string_view(text, std::strlen(text) + 1))); };
    const auto function = [&](const char* text, std::uint64_t start, std::uint64_t end, int type = STT_FUNC, int section = 1) {
        ElfW(Sym) sym{};
        sym.st_name = name(text);
        sym.st_info = static_cast<unsigned char>(ELF64_ST_INFO(STB_GLOBAL, type));
        sym.st_shndx = static_cast<ElfW(Half)>(section);
        sym.st_value = start;
        sym.st_size = end != 0 ? end - start : 0;  // end 0: unsized
        return sym;
    };
    const ElfW(Sym) table[] = {
        function("a", 0x1100, 0x1110),   function("alias", 0x1100, 0),         function("data", 0x1150, 0x1160, STT_OBJECT),
        function("b", 0x1200, 0),        function("undefined", 0x1250, 0, STT_FUNC, SHN_UNDEF),
        function("c", 0x1300, 0x1700),   function("d", 0x1400, 0x1410),        function("e", 0x1800, 0),
    };
    auto snapshot = std::make_unique<LoadedImages::Snapshot>();
    LoadedImage& image = snapshot->images[0];
    image = LoadedImage{};
    image.textAddress = 0x1000;
    image.textSize = 0x1000;
    image.dynamicSymbols = reinterpret_cast<std::uint64_t>(table);
    image.dynamicSymbolCount = std::size(table);
    image.dynamicStrings = reinterpret_cast<std::uint64_t>(kStrings);
    image.dynamicStringsSize = sizeof kStrings;
    snapshot->count = 1;
    const struct {
        std::uint64_t address;
        const char* name;  // nullptr: none
    } cases[] = {
        {0x10ff, nullptr}, {0x1100, "a"},  {0x110f, "a"},     {0x1110, nullptr}, {0x1155, nullptr}, {0x1250, "b"},
        {0x12ff, "b"},     {0x1300, "c"},  {0x1405, "d"},     {0x1500, "c"},     {0x1700, nullptr}, {0x1900, "e"},
        {0x2000, nullptr},
    };
    for (const auto& c : cases) {
        SymbolMatch match;
        const bool found = snapshot->symbolFor(image, c.address, match);
        ASSERT_EQ(found, c.name != nullptr) << std::hex << c.address;
        if (!found) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(match.name), match.nameLength), c.name) << std::hex << c.address;
    }
}

// The crash reporters' start takes the symbols as listed; the ordered snapshot follows from a
// worker, and a later refresh as listed keeps it.
TEST(LoadedImages, ARefreshAsListedIsFollowedByAnOrderedSnapshot) {
    const char* library = notLoaded();
    if (!library) GTEST_SKIP() << "every library this test loads is loaded already";
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const auto ordered = [library] {
        LoadedImages::Reader reader(LoadedImages::shared());
        const auto* snapshot = reader.snapshot();
        for (int i = 0; snapshot && snapshot->ordered && i < snapshot->count; ++i)
            if (std::strstr(snapshot->images[i].path, library)) return true;
        return false;
    };
    bool listed = false;
    LoadedImages::shared().refresh(LoadedImages::Symbols::AsListed);
    current(library, listed);
    EXPECT_TRUE(listed) << library << " is missing from the snapshot taken after it was loaded";
    EXPECT_TRUE(test::pumpUntil(ordered)) << "no ordered snapshot followed";
    LoadedImages::shared().refresh(LoadedImages::Symbols::AsListed);
    EXPECT_TRUE(ordered()) << "a refresh as listed replaced the ordered snapshot though nothing was loaded";
    ::dlclose(handle);
}

} // namespace
} // namespace pf
