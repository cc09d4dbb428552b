#include "platform/crashtime/FrameCursor.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/crashtime/SafeMemory.h"

namespace pf {
namespace {

// A fake stack of frame records {saved frame pointer, return address}, laid out like x86_64's,
// on a page with an unreadable page above it.
class FakeStack {
public:
    FakeStack() : page_(::sysconf(_SC_PAGESIZE)) {
        base_ = static_cast<char*>(::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~FakeStack() { ::munmap(base_, 2 * page_); }
    std::uint64_t at(int word) const { return reinterpret_cast<std::uint64_t>(base_) + 8 * word; }
    std::uint64_t unreadable() const { return reinterpret_cast<std::uint64_t>(base_ + page_); }
    void frame(int word, std::uint64_t savedFp, std::uint64_t returnAddress) {
        auto* words = reinterpret_cast<std::uint64_t*>(base_);
        words[word] = savedFp;
        words[word + 1] = returnAddress;
    }

private:
    long page_;
    char* base_;
};

std::vector<std::uint64_t> walk(std::uint64_t pc, std::uint64_t fp, FrameCursor::Step* last) {
    RegisterState state;
    state.values[RegisterState::kRip] = pc;
    state.values[RegisterState::kRbp] = fp;
    state.valid = (1u << RegisterState::kRip) | (1u << RegisterState::kRbp);
    FrameCursor cursor(state);
    std::vector<std::uint64_t> pcs;
    FrameCursor::Step step;
    while ((step = cursor.next()) == FrameCursor::Step::Ok) pcs.push_back(cursor.pc());
    *last = step;
    return pcs;
}

std::uint64_t unreadablePage() {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return reinterpret_cast<std::uint64_t>(p);
}

TEST(FrameCursor, FollowsTheChainAndStopsWhereItBreaks) {
    FakeStack s;
    const std::uint64_t guard = s.unreadable();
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
        for (const auto& [word, record] : c.frames) s.frame(word, record.first, record.second);
        FrameCursor::Step last;
        EXPECT_EQ(walk(0x1111, s.at(c.startWord), &last), c.pcs) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
}

TEST(FrameCursor, WithoutAFramePointerOnlyTheFirstFrame) {
    RegisterState state;
    state.values[RegisterState::kRip] = 0x4444;
    state.valid = 1u << RegisterState::kRip;
    FrameCursor cursor(state);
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
    EXPECT_FALSE(safeRead(~std::uint64_t{0} - 2, &out, sizeof out));

    // Text that runs up to an unreadable page ends there.
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* two = static_cast<char*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::mprotect(two + page, page, PROT_NONE);
    char* text = two + page - 5;
    std::memcpy(text, "abcde", 5);
    char buffer[64];
    EXPECT_EQ(safeReadText(reinterpret_cast<std::uint64_t>(text), buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "abcde");
    std::memcpy(text, "ab\0de", 5);
    EXPECT_EQ(safeReadText(reinterpret_cast<std::uint64_t>(text), buffer, sizeof buffer), 2);
    EXPECT_EQ(safeReadText(guard, buffer, sizeof buffer), -1);
    ::munmap(two, 2 * page);
}

} // namespace
} // namespace pf
