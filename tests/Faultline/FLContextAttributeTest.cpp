// Custom attributes as crash time finds them: limited by the settings, and whole even when
// the crash interrupts a change.
#include <pthread.h>
#include <semaphore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Faultline/FLContext.h"
#include "Faultline/FLPercentEscape.h"
#include "tests/Faultline/ReadyContext.h"
#include "tests/support/TempHome.h"

namespace faultline {
namespace {

std::vector<std::string> keys(const FLContext& context) {
    std::vector<std::string> found;
    for (std::uint32_t i = 0; i < context.attributeCount(); ++i) found.emplace_back(context.attribute(i).key);
    return found;
}

struct LimitCase {
    const char* name;
    std::uint32_t limit;
    std::vector<std::string> kept;
    friend void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }
};

class FLContextAttributeLimitTest : public testing::TestWithParam<LimitCase> {};

// Three attributes set, then "b" again: the limit the settings give decides what is kept.
TEST_P(FLContextAttributeLimitTest, SettingsLimitDecidesWhatIsKept) {
    pf::test::TempHome home;
    FLContext* context = test::crashContextIn(home.path());
    ASSERT_NE(context, nullptr);
    for (const char* key : {"a", "b", "c", "b"}) context->setCustomAttribute(std::string("v-") + key, key, GetParam().limit);
    EXPECT_EQ(keys(*context), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FLContextAttributeLimitTest,
    testing::Values(LimitCase{"Zero", 0, {}},
                    // "c" takes the slot at the rotation index, the first.
                    LimitCase{"Two", 2, {"c", "b"}},
                    LimitCase{"Three", 3, {"a", "b", "c"}},
                    // More than the context holds: 64 at most.
                    LimitCase{"AboveTheSlots", 1000, {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Keys too long for a slot: ASCII, and "é" (6 bytes once escaped), whose cut falls inside
// a character.
struct LongKey {
    const char* name;
    std::string key;
    friend void PrintTo(const LongKey& c, std::ostream* out) { *out << c.name; }
};

class FLContextLongKeyTest : public testing::TestWithParam<LongKey> {};

TEST_P(FLContextLongKeyTest, SettingTheKeyAgainReplacesItsValue) {
    pf::test::TempHome home;
    FLContext* context = test::crashContextIn(home.path());
    ASSERT_NE(context, nullptr);
    context->setCustomAttribute("old", GetParam().key);
    context->setCustomAttribute("new", GetParam().key);
    ASSERT_EQ(context->attributeCount(), 1u);
    EXPECT_STREQ(context->attribute(0).value, "new");
    EXPECT_TRUE(flPercentUnescape(context->attribute(0).key).has_value()) << context->attribute(0).key;
}

TEST_P(FLContextLongKeyTest, UpdatesPushNoOtherKeyOut) {
    pf::test::TempHome home;
    FLContext* context = test::crashContextIn(home.path());
    ASSERT_NE(context, nullptr);
    context->setCustomAttribute("keep-me", "a");
    for (int i = 0; i < int(FLContext::kAttributeLimit); ++i) context->setCustomAttribute(std::to_string(i), GetParam().key);
    ASSERT_EQ(context->attributeCount(), 2u);
    EXPECT_STREQ(context->attribute(0).key, "a");
    EXPECT_STREQ(context->attribute(0).value, "keep-me");
    EXPECT_STREQ(context->attribute(1).value, "63");
}

// Two keys alike up to where a slot cuts them are still two keys.
TEST_P(FLContextLongKeyTest, KeysAlikeUpToTheCutKeepTheirOwnValues) {
    pf::test::TempHome home;
    FLContext* context = test::crashContextIn(home.path());
    ASSERT_NE(context, nullptr);
    context->setCustomAttribute("one", GetParam().key + "1");
    context->setCustomAttribute("two", GetParam().key + "2");
    context->setCustomAttribute("again", GetParam().key + "1");
    ASSERT_EQ(context->attributeCount(), 2u);
    EXPECT_STRNE(context->attribute(0).key, context->attribute(1).key);
    EXPECT_STREQ(context->attribute(0).value, "again");
    EXPECT_STREQ(context->attribute(1).value, "two");
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_LT(std::strlen(context->attribute(i).key), FLAttribute::kKeyCapacity);
        EXPECT_TRUE(flPercentUnescape(context->attribute(i).key).has_value()) << context->attribute(i).key;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, FLContextLongKeyTest,
                         testing::Values(LongKey{"Ascii", std::string(300, 'k')}, LongKey{"Accented43", repeated("\xC3\xA9", 43)},
                                         LongKey{"Accented60", repeated("\xC3\xA9", 60)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A text cut where it is stored still reads back, as the crash file reads it, less the
// character the cut fell in.
struct CutCase {
    const char* name;
    std::string (*store)(FLContext&, const std::string&);
    std::string given;
    std::string readBack;
    friend void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }
};

class FLContextCutTextTest : public testing::TestWithParam<CutCase> {};

TEST_P(FLContextCutTextTest, ReadsBackWithoutTheCutCharacter) {
    pf::test::TempHome home;
    FLContext* context = test::crashContextIn(home.path());
    ASSERT_NE(context, nullptr);
    const std::string stored = GetParam().store(*context, GetParam().given);
    const auto plain = flPercentUnescape(stored);
    ASSERT_TRUE(plain.has_value()) << stored.substr(stored.size() - 12);
    EXPECT_EQ(*plain, GetParam().readBack);
}

std::string storeValue(FLContext& context, const std::string& text) {
    context.setCustomAttribute(text, "k");
    return context.attribute(0).value;
}
std::string storeReason(FLContext& context, const std::string& text) {
    context.recordException("Error", text, {});
    return context.recordedException()->reason;
}
std::string storeName(FLContext& context, const std::string& text) {
    context.setUserField(FLUserField::Name, text);
    return context.userField(FLUserField::Name);
}
std::string storePlatform(FLContext& context, const std::string& text) {
    context.setDevelopmentPlatform(text);
    return context.developmentPlatform();
}
std::string storePlatformVersion(FLContext& context, const std::string& text) {
    context.setDevelopmentPlatformVersion(text);
    return context.developmentPlatformVersion();
}

const std::string kE = "\xC3\xA9";
const std::string kEuro = "\xE2\x82\xAC";

INSTANTIATE_TEST_SUITE_P(
    Cuts, FLContextCutTextTest,
    testing::Values(CutCase{"AttributeValue", storeValue, std::string(1023, 'a') + kE, std::string(1023, 'a')},
                    CutCase{"AttributeValueThreeBytes", storeValue, std::string(1022, 'a') + kEuro, std::string(1022, 'a')},
                    CutCase{"ExceptionReason", storeReason, std::string(1023, 'a') + kE, std::string(1023, 'a')},
                    // The escaped name is cut at 3072 bytes: inside the character's first "%XX"...
                    CutCase{"UserName", storeName, std::string(3071, 'a') + kE, std::string(3071, 'a')},
                    // ... or between its two.
                    CutCase{"UserNameBetweenEscapes", storeName, std::string(3069, 'a') + kE, std::string(3069, 'a')},
                    // The development platform's name and version are cut at 255 bytes, in the same places.
                    CutCase{"PlatformAtAnEscape", storePlatform, std::string(254, 'a') + kE, std::string(254, 'a')},
                    CutCase{"PlatformInsideAnEscape", storePlatform, std::string(253, 'a') + kE, std::string(253, 'a')},
                    CutCase{"PlatformBetweenEscapes", storePlatform, std::string(252, 'a') + kE, std::string(252, 'a')},
                    CutCase{"PlatformVersionInsideAnEscape", storePlatformVersion, std::string(253, 'a') + kE,
                            std::string(253, 'a')},
                    CutCase{"PlatformVersionBetweenEscapes", storePlatformVersion, std::string(249, 'a') + kEuro,
                            std::string(249, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// The readers run in a signal handler on the writer's own thread, as the crash record's
// writer does when the crash interrupts a change (or finds the changing thread stopped).
std::atomic<int> wholeReads{0};
std::atomic<int> tornReads{0};
sem_t answered;

void counted(bool whole) {
    (whole ? wholeReads : tornReads).fetch_add(1);
    sem_post(&answered);
}

// Runs `change(i)` for i = 0, 1, ... on a thread of its own and interrupts it 3,000 times with
// `read`, which must call counted(); every read must find a whole value.
void interruptChanges(void (*read)(int), const std::function<void(int)>& change) {
    wholeReads = 0;
    tornReads = 0;
    ASSERT_EQ(sem_init(&answered, 0, 0), 0);
    struct sigaction action{}, previous{};
    action.sa_handler = read;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) change(i);
    });
    constexpr int kReads = 3000;
    for (int i = 0; i < kReads; ++i) {
        ASSERT_EQ(::pthread_kill(writer.native_handle(), SIGUSR1), 0);
        while (sem_wait(&answered) != 0 && errno == EINTR) {
        }
    }
    stop.store(true);
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    sem_destroy(&answered);
    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(wholeReads.load(), kReads);
}

FLAttributeSlot slot;

void readSlotMidChange(int) {
    const char* value = slot.get().value;
    const std::size_t length = std::strlen(value);
    bool whole = length == FLContext::kAttributeValueLimit && std::strcmp(slot.get().key, "plan") == 0;
    for (std::size_t i = 1; whole && i < length; ++i) whole = value[i] == value[0];
    counted(whole);
}

TEST(FLAttributeSlotTest, AChangeInterruptedMidwayLeavesAWholeValue) {
    const std::string first(FLContext::kAttributeValueLimit, 'a'), second(FLContext::kAttributeValueLimit, 'b');
    slot.set("plan", first);
    interruptChanges(readSlotMidChange, [&](int i) { slot.set("plan", i % 2 == 0 ? second : first); });
}

// The recorded exception, as the attributes: name, reason and frames always belong to one
// recording. The slot read by the signal handler; each test brings a fresh one.
const FLRecordedExceptionSlot* exceptionSlot = nullptr;

bool allOf(const char* text, char c, std::size_t length) {
    if (std::strlen(text) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != c) return false;
    }
    return true;
}

void readExceptionMidChange(int) {
    const FLRecordedException* recorded = exceptionSlot->get();
    bool whole = recorded && recorded->frameCount == FLRecordedException::kMaxFrames;
    const char c = whole ? recorded->name[0] : 0;
    whole = whole && allOf(recorded->name, c, 200) && allOf(recorded->reason, c, 3000);
    for (std::uint32_t i = 0; whole && i < recorded->frameCount; ++i) {
        const FLRecordedFrame& frame = recorded->frames[i];
        whole = allOf(frame.symbol, c, 100) && allOf(frame.file, c, 100) && frame.address == std::uint64_t(c) &&
                frame.line == std::uint32_t(c);
    }
    counted(whole);
}

std::vector<FLFrameInput> framesOf(char c) {
    return std::vector<FLFrameInput>(FLRecordedException::kMaxFrames + 2,
                                     FLFrameInput{std::uint64_t(c), std::string(100, c), std::string(100, c), std::uint32_t(c)});
}

TEST(FLRecordedExceptionSlotTest, AChangeInterruptedMidwayLeavesAWholeException) {
    const auto slot = std::make_unique<FLRecordedExceptionSlot>();
    EXPECT_EQ(slot->get(), nullptr);
    const std::string nameA(200, 'a'), reasonA(3000, 'a'), nameB(200, 'b'), reasonB(3000, 'b');
    const auto framesA = framesOf('a'), framesB = framesOf('b');
    slot->set(nameA, reasonA, framesA);
    exceptionSlot = slot.get();
    interruptChanges(readExceptionMidChange, [&](int i) {
        if (i % 2 == 0) {
            slot->set(nameB, reasonB, framesB);
        } else {
            slot->set(nameA, reasonA, framesA);
        }
    });
    exceptionSlot = nullptr;
}

// Two recordings at once, as a host's recording and a thread's uncaught exception may come:
// the exception kept is one of them, whole, never a mix of the two.
TEST(FLRecordedExceptionSlotTest, RecordingsAtOnceKeepOneWholeException) {
    FLRecordedExceptionSlot both;
    const std::string names[] = {std::string(200, 'a'), std::string(200, 'b')};
    const std::string reasons[] = {std::string(3000, 'a'), std::string(3000, 'b')};
    const std::vector<FLFrameInput> frames[] = {framesOf('a'), framesOf('b')};
    constexpr int kRounds = 2000;
    std::barrier rounds(3);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                rounds.arrive_and_wait();
                both.set(names[w], reasons[w], frames[w]);
                rounds.arrive_and_wait();
            }
        });
    }
    int mixed = 0;
    for (int round = 0; round < kRounds; ++round) {
        rounds.arrive_and_wait();
        rounds.arrive_and_wait();
        const FLRecordedException* kept = both.get();
        const char c = kept->name[0];
        bool whole = kept->frameCount == FLRecordedException::kMaxFrames && allOf(kept->name, c, 200) &&
                     allOf(kept->reason, c, 3000);
        for (std::uint32_t i = 0; whole && i < kept->frameCount; ++i) {
            whole = allOf(kept->frames[i].symbol, c, 100) && kept->frames[i].address == std::uint64_t(c);
        }
        if (!whole) ++mixed;
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
} // namespace faultline
