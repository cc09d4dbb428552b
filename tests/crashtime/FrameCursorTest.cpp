/*
 * Checks the frame-pointer walk and the guarded memory reads beneath it against stacks built by
 * hand in mapped pages. FakeStack lays out the records, walk() loads register values into a
 * RegisterState and steps a FrameCursor until a step is not Ok, and the tests compare the program
 * counters gathered and the step that ended the walk. Later tests call the read functions and
 * StackWindow directly, with an unreadable page right above the data, and count system calls to
 * tell a cached read from a new one.
 */
#include "platform/crashtime/FrameCursor.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/crashtime/SafeMemory.h"

namespace pf {
namespace {

// A fake stack of frame records {saved frame pointer, return address}, laid out like x86_64's,
// on pages with an unreadable page above them.
class FakeStack {
public:
    explicit FakeStack(long pages = 1) : size_(pages * ::sysconf(_SC_PAGESIZE)), guard_(::sysconf(_SC_PAGESIZE)) {
        // One mapping covers data and guard, and the guard part is then made unreadable, so the
        // first byte that cannot be read lies exactly at base_ + size_.
        base_ = static_cast<char*>(::mmap(nullptr, size_ + guard_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(base_ + size_, guard_, PROT_NONE);
    }
    ~FakeStack() { ::munmap(base_, size_ + guard_); }
    // Turns a word index into an address, so at(4) is base_ + 32. It is an integer because
    // registers and saved frame pointers are compared and stored that way.
    std::uint64_t at(int word) const { return reinterpret_cast<std::uint64_t>(base_) + 8 * word; }
    std::uint64_t unreadable() const { return reinterpret_cast<std::uint64_t>(base_ + size_); }
    int words() const { return static_cast<int>(size_ / 8); }
    void clear() { std::memset(base_, 0, size_); }
    // Fills word and word + 1, so word may be at most words() - 2; one higher and the second store
    // would fault on the guard page.
    void frame(int word, std::uint64_t savedFp, std::uint64_t returnAddress) {
        auto* words = reinterpret_cast<std::uint64_t*>(base_);
        words[word] = savedFp;
        words[word + 1] = returnAddress;
    }

private:
    long size_;
    long guard_;
    char* base_;
};

// The result begins with pc itself, since the cursor's first Ok step reports the register value
// before any record is read. The step that ended the loop goes to last and adds nothing to the
// list.
std::vector<std::uint64_t> walk(std::uint64_t pc, std::uint64_t fp, FrameCursor::Step* last,
                                 const LoadedImages::Snapshot* code = nullptr, std::uint64_t sp = 0) {
    RegisterState state;
    state.values[RegisterState::kRip] = pc;
    state.values[RegisterState::kRbp] = fp;
    state.values[RegisterState::kRsp] = sp;
    // One bit per register index, so all three count as known here, even an sp left at 0.
    state.valid = (1u << RegisterState::kRip) | (1u << RegisterState::kRbp) | (1u << RegisterState::kRsp);
    // Must outlive the cursor, which reads the stack through it.
    StackWindow stack;
    FrameCursor cursor(state, stack, code);
    std::vector<std::uint64_t> pcs;
    FrameCursor::Step step;
    while ((step = cursor.next()) == FrameCursor::Step::Ok) pcs.push_back(cursor.pc());
    *last = step;
    return pcs;
}

// Keeps an address range reserved with no access rights, so that no other mapping can land there
// and make the address readable.
std::uint64_t unreadablePage() {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return reinterpret_cast<std::uint64_t>(p);
}

TEST(FrameCursor, FollowsTheChainAndStopsWhereItBreaks) {
    FakeStack s;
    const std::uint64_t guard = s.unreadable();
    // A return address is reported before its record's saved frame pointer is judged. In the
    // second case the record at word 8 yields 0x6000, and only the next step finds that word 4
    // lies below word 8 and answers Corrupted. A return address of 0x10 is itself refused, so that
    // walk ends after 0x5000.
    const struct {
        const char* name;
        std::vector<std::pair<int, std::pair<std::uint64_t, std::uint64_t>>> frames;  // word -> {saved fp, return}
        int startWord;
        std::vector<std::uint64_t> pcs;
        FrameCursor::Step last;
    } cases[] = {
        {"ends at a zero frame pointer", {{0, {s.at(8), 0x5000}}, {8, {s.at(16), 0x6000}}, {16, {0, 0x7000}}}, 0,
         {0x1111, 0x5000, 0x6000, 0x7000}, FrameCursor::Step::EndOfStack},
        {"a saved frame pointer that does not climb: its caller is the last", {{0, {s.at(8), 0x5000}}, {8, {s.at(4), 0x6000}}}, 0,
         {0x1111, 0x5000, 0x6000}, FrameCursor::Step::Corrupted},
        {"a frame pointer into an unmapped page", {{0, {s.at(8), 0x5000}}, {8, {guard, 0x6000}}}, 0,
         {0x1111, 0x5000, 0x6000}, FrameCursor::Step::Corrupted},
        {"a return address in the first page", {{0, {s.at(8), 0x5000}}, {8, {s.at(16), 0x10}}}, 0,
         {0x1111, 0x5000}, FrameCursor::Step::EndOfStack},
        {"a misaligned frame pointer", {{0, {s.at(8) + 3, 0x5000}}}, 0, {0x1111, 0x5000}, FrameCursor::Step::Corrupted},
    };
    for (const auto& c : cases) {
        // Records of earlier cases stay in memory; each case rewrites those its own walk reaches.
        for (const auto& [word, record] : c.frames) s.frame(word, record.first, record.second);
        FrameCursor::Step last;
        EXPECT_EQ(walk(0x1111, s.at(c.startWord), &last, nullptr, s.at(0)), c.pcs) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
}

// Code for the cursor: the program (with frame pointers) and a library without them.
constexpr std::uint64_t kProgram = 0x5000;
constexpr std::uint64_t kLibrary = 0x20000;

// Gives the program 0x5000 to 0x5fff and the library 0x20000 to 0x20fff, and marks only the
// program as executable.
std::unique_ptr<LoadedImages::Snapshot> fakeCode() {
    auto code = std::make_unique<LoadedImages::Snapshot>();
    code->count = 2;
    code->images[0].textAddress = kProgram;
    code->images[0].textSize = 0x1000;
    code->images[0].isExecutable = true;
    code->images[1].textAddress = kLibrary;
    code->images[1].textSize = 0x1000;
    return code;
}

// A thread stopped inside a library wait: its frame pointer holds the library's scratch, so
// the cursor looks up the stack for the program's records.
TEST(FrameCursor, FindsTheProgramsRecordsAboveALibraryWait) {
    const auto code = fakeCode();
    FakeStack s;
    const struct {
        const char* name;
        std::vector<std::pair<int, std::pair<std::uint64_t, std::uint64_t>>> frames;  // word -> {saved fp, return}
        std::vector<std::uint64_t> pcs;
    } cases[] = {
        {"a long chain of the program's records",
         {{4, {s.at(10), kProgram + 0x100}}, {10, {s.at(20), kProgram + 0x200}}, {20, {s.at(30), kProgram + 0x300}},
          {30, {s.at(40), kProgram + 0x400}}, {40, {0, kProgram + 0x500}}},
         {kLibrary + 0x10, kProgram + 0x100, kProgram + 0x200, kProgram + 0x300, kProgram + 0x400, kProgram + 0x500}},
        // A thread's start routine lies in a library: its outermost record holds the library's scratch.
        {"a short chain is not told from stray words",
         {{4, {s.at(10), kProgram + 0x100}}, {10, {s.at(20), kProgram + 0x200}}, {20, {0x7, kLibrary + 0x200}}},
         {kLibrary + 0x10}},
        {"a pair pointing at words that are no record", {{4, {s.at(20), kProgram + 0x100}}, {20, {0, 0}}}, {kLibrary + 0x10}},
    };
    for (const auto& c : cases) {
        // The search looks at words between records too, so the long chain left by the first case
        // would otherwise be found by the shorter ones.
        s.clear();
        s.frame(0, 0x1234, kLibrary + 0x80);  // the library's own words: a return address, no record
        for (const auto& [word, record] : c.frames) s.frame(word, record.first, record.second);
        FrameCursor::Step last;
        // The frame pointer 0x3 is no usable address, which forces the search upward from sp at
        // word 0. When it finds no convincing chain, the library's pc stays the only frame.
        EXPECT_EQ(walk(kLibrary + 0x10, 0x3, &last, code.get(), s.at(0)), c.pcs) << c.name;
    }
}

TEST(FrameCursor, WithoutAFramePointerOnlyTheFirstFrame) {
    RegisterState state;
    state.values[RegisterState::kRip] = 0x4444;
    // Only the program counter is marked valid. It is enough for the first step; the second lacks
    // a frame pointer and reports Corrupted, whereas a saved frame pointer of zero means
    // EndOfStack.
    state.valid = 1u << RegisterState::kRip;
    StackWindow stack;
    FrameCursor cursor(state, stack);
    ASSERT_EQ(cursor.next(), FrameCursor::Step::Ok);
    EXPECT_EQ(cursor.pc(), 0x4444u);
    EXPECT_EQ(cursor.next(), FrameCursor::Step::Corrupted);
}

TEST(SafeMemory, UnreadableMemoryIsAnAnswerNotAFault) {
    const std::uint64_t guard = unreadablePage();
    std::uint64_t value = 0x1234;
    std::uint64_t out = 0;
    EXPECT_TRUE(safeRead(reinterpret_cast<std::uint64_t>(&value), &out, sizeof out));
    EXPECT_EQ(out, 0x1234u);
    EXPECT_FALSE(safeRead(guard, &out, sizeof out));
    EXPECT_FALSE(safeRead(0, &out, sizeof out));
    // Eight bytes from here would wrap past the top of the address space.
    EXPECT_FALSE(safeRead(~std::uint64_t{0} - 2, &out, sizeof out));
}

// Names are measured at crash time in tables that may be gone: the length stops at the NUL, at
// the room given, or is 0 where the text runs into memory that cannot be read.
TEST(SafeMemory, AStringLengthStopsAtItsNulItsRoomOrAnUnreadablePage) {
    FakeStack s;
    const std::uint64_t end = s.unreadable();
    const std::string longName(200, 'x');  // more than one piece of a read
    // Writes the text while the table below is being built and returns its address. With
    // terminated false no NUL is stored, which the 90-byte text needs: its NUL would fall on the
    // guard page.
    const auto place = [](std::uint64_t at, const std::string& text, bool terminated) {
        std::memcpy(reinterpret_cast<char*>(at), text.data(), text.size());
        if (terminated) reinterpret_cast<char*>(at)[text.size()] = '\0';
        return at;
    };
    // The texts sit far enough apart not to overlap. The sixth row reuses the 90 bytes of the
    // fifth with more room, and the answer drops from 90 to 0.
    const struct {
        std::uint64_t at;
        std::size_t room;
        std::size_t length;
    } cases[] = {
        {place(end - 1024, "hello", true), 100, 5},
        {place(end - 768, longName, true), 1000, 200},
        {place(end - 256, "hello", true), 3, 3},
        {place(end - 512, "", true), 10, 0},
        {place(end - 90, std::string(90, 'y'), false), 90, 90},  // up to the page's end, no NUL
        {end - 90, 200, 0},                                         // runs into the unreadable page
        {0, 10, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(safeStringLength(c.at, c.room), c.length) << std::hex << c.at << " room " << std::dec << c.room;
}

TEST(SafeMemory, AStackWindowCopiesTheTopOnceUpToAnUnreadablePage) {
    FakeStack s;
    const int lastWord = s.words() - 1;
    // Each word holds its own index, so a value read back proves which address it came from.
    for (int word = 0; word <= lastWord; word += 2) s.frame(word, static_cast<std::uint64_t>(word), static_cast<std::uint64_t>(word + 1));
    // The rows share one window and the counts add up, so their order matters. Reads at or above
    // word 16 cost nothing after the first copy, the read at word 2 makes the second call, and
    // each of the three failing reads adds one.
    const struct {
        const char* name;
        std::uint64_t address;
        std::size_t length;
        bool read;
        std::uint32_t calls;  // system calls so far, the copy of the top included
    } cases[] = {
        {"a record at the stack pointer", s.at(16), 16, true, 1},
        {"a record further up, from the same copy", s.at(40), 16, true, 1},
        {"the last word before the unreadable page, though the copy was to reach past it", s.at(lastWord), 8, true, 1},
        {"below the stack pointer: read alone", s.at(2), 16, true, 2},
        {"the copy outlives a read below", s.at(60), 16, true, 2},
        {"a read across into the unreadable page", s.at(lastWord), 16, false, 3},
        {"the unreadable page", s.unreadable(), 8, false, 4},
        {"the first page", 8, 8, false, 5},
    };
    StackWindow window;
    window.start(s.at(16));
    for (const auto& c : cases) {
        // Filled with a value that is no word index, so a read that reports success without
        // writing is noticed.
        std::uint64_t words[2] = {~0ull, ~0ull};
        ASSERT_EQ(window.read(c.address, words, c.length), c.read) << c.name;
        EXPECT_EQ(window.systemCalls(), c.calls) << c.name;
        if (!c.read) continue;
        const std::uint64_t first = (c.address - s.at(0)) / 8;
        EXPECT_EQ(words[0], first) << c.name;
        if (c.length == 16) {
            EXPECT_EQ(words[1], first + 1) << c.name;
        }
    }
}

// A thread's walk reads its stack's top once: every record of a chain that climbs through
// three pages below an unreadable one comes from that one read.
TEST(FrameCursor, AChainThroughTheStacksTopCostsOneRead) {
    FakeStack s(3);
    // One record per four words: with 4096-byte pages, 1536 words give 384 records, the last at
    // word 1532.
    const int records = s.words() / 4;
    std::vector<std::uint64_t> expected = {0x1111};
    for (int i = 0; i < records; ++i) {
        const bool last = i == records - 1;
        s.frame(4 * i, last ? 0 : s.at(4 * (i + 1)), 0x5000 + 16 * static_cast<std::uint64_t>(i));
        expected.push_back(0x5000 + 16 * static_cast<std::uint64_t>(i));
    }
    // Set up by hand instead of through walk(), whose window is local, because the call count is
    // checked at the end.
    RegisterState state;
    state.values[RegisterState::kRip] = 0x1111;
    state.values[RegisterState::kRbp] = s.at(0);
    state.values[RegisterState::kRsp] = s.at(0);
    state.valid = (1u << RegisterState::kRip) | (1u << RegisterState::kRbp) | (1u << RegisterState::kRsp);
    StackWindow stack;
    FrameCursor cursor(state, stack);
    std::vector<std::uint64_t> pcs;
    FrameCursor::Step step;
    while ((step = cursor.next()) == FrameCursor::Step::Ok) pcs.push_back(cursor.pc());
    EXPECT_EQ(step, FrameCursor::Step::EndOfStack);
    EXPECT_EQ(pcs, expected);
    EXPECT_EQ(stack.systemCalls(), 1u);
}

} // namespace
} // namespace pf
