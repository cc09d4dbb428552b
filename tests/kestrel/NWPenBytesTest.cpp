// The pen's byte formats: packing, the slot checksum and the command envelope.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NWKestrelManager/NWDataHelper.h"
#include "NWKestrelManager/NWRPCChannel.h"
#include "NWKestrelManager/NWRPCOperation.h"
#include "NWKestrelManager/checksum.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/values/Crypto.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

namespace kestrel {
namespace {

// Takes ints so that literals such as 0xAA can be written in braces without a cast each; the cast
// here keeps only the low eight bits of a larger value.
pf::Data bytes(std::initializer_list<int> list) {
    pf::Data out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Each push goes in front of what the block already holds, so a block is built from its last field
// to its first. Pushing 1, 2, 3 therefore reads back as 3, 2, 1.
TEST(NWDataHelper, PushesReadFromTheLastPushToTheFirst) {
    pf::Data block;
    NWDataHelper::push8(1, block);
    NWDataHelper::push8(2, block);
    NWDataHelper::push8(3, block);
    EXPECT_EQ(block, bytes({3, 2, 1}));

    // A wider value goes in whole, low byte first: 0x1234 lands as 34 12 before the AA already
    // there.
    pf::Data onto = bytes({0xAA});
    NWDataHelper::push16(0x1234, onto);
    EXPECT_EQ(onto, bytes({0x34, 0x12, 0xAA}));

    // Carries on with the same block, so the four new bytes must come before the three from the
    // 16-bit step, which keep their order.
    NWDataHelper::push32(0x01020304, onto);
    EXPECT_EQ(onto, bytes({4, 3, 2, 1, 0x34, 0x12, 0xAA}));
    EXPECT_EQ(NWDataHelper::dataWith32(0xA1B2C3D4), bytes({0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(NWDataHelper::dataWith16(0xFFFF), bytes({0xFF, 0xFF}));
}

TEST(NWDataHelper, PaddingToWholeBlocks) {
    struct Case {
        std::size_t length;
        std::size_t zeroPadded;
        // ANSI padding adds at least one byte, because its last byte holds the count. A length
        // that is already whole blocks, 0 or 16, therefore grows by a full block, where zero
        // padding leaves it alone.
        std::size_t ansiPadded;
    } cases[] = {{0, 0, 16}, {5, 16, 16}, {16, 16, 32}, {17, 32, 32}, {31, 32, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        pf::Data zero(c.length, 0x55);
        NWDataHelper::padDataTo16(zero);
        ASSERT_EQ(zero.size(), c.zeroPadded);
        // For lengths 0 and 16 nothing was added, and the check holds over an empty range.
        EXPECT_TRUE(std::all_of(zero.begin() + c.length, zero.end(), [](auto b) { return b == 0; }));

        pf::Data ansi(c.length, 0x55);
        NWDataHelper::padDataTo16ANSI(ansi);
        ASSERT_EQ(ansi.size(), c.ansiPadded);
        // The number of bytes added, which the last one must state. Length 5 gives 16 - 5 = 11:
        // ten zeros, then 11. Length 16 gives 32 - 16 = 16: fifteen zeros, then 16.
        const std::size_t n = c.ansiPadded - c.length;
        EXPECT_EQ(ansi.back(), n);
        EXPECT_TRUE(std::all_of(ansi.begin() + c.length, ansi.end() - 1, [](auto b) { return b == 0; }));
    }
}

TEST(NWDataHelper, RandomBytesDiffer) {
    const auto a = NWDataHelper::randomDataOfLength(16);
    ASSERT_EQ(a.size(), 16u);
    EXPECT_NE(a, NWDataHelper::randomDataOfLength(16));
}

// The catalogue's CRC-16/UMTS over the bytes taken last to first.
std::uint16_t referenceCrc(const pf::Data& data) {
    // A plain bit-by-bit version, kept independent of the code under test so that the two can be
    // compared on data with no published value.
    std::uint16_t crc = 0;
    for (auto byte = data.rbegin(); byte != data.rend(); ++byte) {
        crc ^= static_cast<std::uint16_t>(*byte << 8);
        // The byte was mixed into the high half, so bits leave at the top; when a set bit leaves,
        // the polynomial is mixed in. The shift is done in int, and the cast drops the bit that
        // moved past the sixteenth.
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

TEST(Checksum, SlotChecksumVectors) {
    struct Case {
        pf::Data data;
        std::uint16_t crc;
    } cases[] = {
        {{}, 0},
        {pf::dataFromString("abc"), 0xCAFF},
        {pf::dataFromString("cba"), 0xCADB},
        // Reversed, so that the register sees 123456789: the catalogue's check value.
        {pf::dataFromString("987654321"), 0xFEE8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pf::stringFromData(c.data));
        EXPECT_EQ(checksum::crc16ChecksumWithData(c.data), c.crc);
    }
    pf::Data slot;
    // Since 37 is odd, these 240 values are all different once cut to eight bits (11, 48, 85 and
    // so on), so a byte skipped or taken out of order is likely to show in the checksum.
    for (int i = 0; i < 240; ++i) slot.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    EXPECT_EQ(checksum::crc16ChecksumWithData(slot), referenceCrc(slot));
}

TEST(Checksum, BitStringListsTheLastByteFirst) {
    EXPECT_EQ(checksum::bitStringWithData({0x01}), "00000001");
    // 0x80 comes last in the data but first in the string, as 10000000, followed by 00000001.
    // Within a byte the highest bit is written first.
    EXPECT_EQ(checksum::bitStringWithData({0x01, 0x80}), "1000000000000001");
    EXPECT_EQ(checksum::sixteenBitsWithBitString("1000000000000001", 16), 0x8001);
    // The first character is the highest of the bits given, not bit 15, so a three-character
    // string gives 4 + 1 = 5.
    EXPECT_EQ(checksum::sixteenBitsWithBitString("101", 3), 5);
    EXPECT_EQ(checksum::sixteenBitsWithBitString("", 0), 0);
}

// Has to equal the key the operation itself uses: one test decrypts the operation's output with
// it, and others encrypt replies the operation must open. Changing it on one side alone breaks
// both directions.
const pf::Data kKey = bytes({0x5d, 0x2e, 0x9a, 0x41, 0xc0, 0x7b, 0x36, 0xf8, 0xe1, 0xa9, 0x4d, 0x0b, 0x72, 0xc5, 0xf6, 0x13});

// What the pen would send back: IV, then the plain reply encrypted.
pf::Data replyEnvelope(pf::Data plain) {
    // The cipher call below adds no padding of its own, so the plain bytes must fill whole blocks
    // first. A three-byte reply becomes 16 bytes, and its envelope 32 with the IV. The argument is
    // a copy, so the caller's data stays unpadded.
    NWDataHelper::padDataTo16(plain);
    const pf::Data iv = NWDataHelper::randomDataOfLength(16);
    pf::Data out = iv;
    const auto cipher = pf::aesEncrypt(pf::CipherMode::CBC, pf::Padding::None, kKey, iv, plain).value();
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

TEST(NWRPCOperationEnvelope, WrapsThePlainCommand) {
    NWRPCOperation beacon("readLocatorBeacon", 118, {}, "0000AC50-5FD4-11E1-9651-0002A5D5C51B", 2, false, true);
    // Turns the operation into its own envelope: from here command() is the outer 121, and the
    // plain command 118 is reached through subOperation().
    beacon.encryptDataForTransportWithCommand(NWRPCOperation::kEnvelopeCommand);
    EXPECT_EQ(beacon.command(), 121u);
    EXPECT_EQ(beacon.responseSize(), NWRPCOperation::kVariableResponseSize);
    // One length byte, 16 of IV and 16 of ciphertext. The length byte counts what follows it,
    // hence 32 and not 33.
    ASSERT_EQ(beacon.data().size(), 33u);
    EXPECT_EQ(beacon.data()[0], 32);
    ASSERT_TRUE(beacon.subOperation());
    EXPECT_EQ(beacon.subOperation()->command(), 118u);

    const pf::Data iv(beacon.data().begin() + 1, beacon.data().begin() + 17);
    const pf::Data cipher(beacon.data().begin() + 17, beacon.data().end());
    const auto plain = pf::aesDecrypt(pf::CipherMode::CBC, pf::Padding::None, kKey, iv, cipher).value();
    // 0x76 is 118, the inner command, low byte first; the 2 matches the reply size given to the
    // operation. The rest of the block is zero padding.
    pf::Data expected = bytes({0x76, 0x00, 0x02, 0x00});
    expected.resize(16, 0);
    EXPECT_EQ(plain, expected);

    NWRPCOperation again("readLocatorBeacon", 118, {}, "0000AC50-5FD4-11E1-9651-0002A5D5C51B", 2, false, true);
    again.encryptDataForTransportWithCommand(NWRPCOperation::kEnvelopeCommand);
    // The same command wrapped twice must not look the same on the air, which the fresh IV
    // ensures. The length byte is 32 in both, so the comparison starts after it.
    EXPECT_NE(pf::Data(again.data().begin() + 1, again.data().end()),
              pf::Data(beacon.data().begin() + 1, beacon.data().end()));
}

TEST(NWRPCOperationEnvelope, OpensReplies) {
    NWRPCOperation fixed("readLocatorBeacon", 118, {}, "", 2, false, true);
    fixed.encryptDataForTransportWithCommand(121);
    // Decryption yields a whole block of 16 bytes; the operation's reply size of 2 cuts off both
    // the 0x99 and the zero padding.
    EXPECT_EQ(fixed.decryptResponseData(replyEnvelope(bytes({0x80, 0x0C, 0x99}))), bytes({0x80, 0x0C}));
    // An empty reply gives empty data, which is distinct from the nullopt that marks a reply that
    // could not be opened.
    EXPECT_EQ(fixed.decryptResponseData({}), pf::Data{});

    NWRPCOperation variable("readIndex", 115, {}, "", NWRPCOperation::kVariableResponseSize, false, true);
    variable.encryptDataForTransportWithCommand(121);
    // With a variable size the first decrypted byte says how many follow: 3 keeps 7, 8, 9 and
    // drops the 10 and the padding. The count itself is not handed on.
    EXPECT_EQ(variable.decryptResponseData(replyEnvelope(bytes({3, 7, 8, 9, 10}))), bytes({7, 8, 9}));
}

constexpr const char* kNoCipherChild = "TREVLIN_KESTREL_NO_CIPHER_CHILD";

// The cipher lives in a library opened at first use: a process that cannot open it sends
// nothing the pen could not open, and the operation stays as it was.
TEST(NWRPCOperationEnvelopeChildProcess, WithoutTheCipherNothingIsWrapped) {
    // The failed lookup lasts as long as the process, so this must not run beside tests that need
    // the cipher. Only the parent test sets the variable; an ordinary run skips it.
    if (!std::getenv(kNoCipherChild)) GTEST_SKIP() << "runs only as a child of WithoutTheCipherNothingIsWrapped";
    {
        // The library is looked for once; the sanitizers' own checks need descriptors after.
        const pf::test::AllDescriptorsTaken taken;
        // This has to be the process's first use of the cipher, made while no descriptor is free.
        // Key, IV and data are each 16 bytes, so their sizes cannot be the cause of the failure.
        ASSERT_FALSE(pf::aesEncrypt(pf::CipherMode::CBC, pf::Padding::None, kKey, kKey, kKey));
    }
    // Carries data of its own, so that the checks below can tell an untouched operation from one
    // that was emptied or half wrapped.
    NWRPCOperation beacon("readLocatorBeacon", 118, bytes({1, 2}), "", 2, false, true);
    EXPECT_FALSE(beacon.encryptDataForTransportWithCommand(NWRPCOperation::kEnvelopeCommand));
    EXPECT_EQ(beacon.command(), 118u);
    EXPECT_EQ(beacon.responseSize(), 2u);
    EXPECT_EQ(beacon.data(), bytes({1, 2}));
    EXPECT_FALSE(beacon.subOperation());
}

TEST(NWRPCOperationEnvelope, WithoutTheCipherNothingIsWrapped) {
    // Set before the child is started, because the child takes its environment from this process
    // at that moment.
    const pf::test::ScopedEnv asChild(kNoCipherChild, "1");
    pf::test::ChildProcess child({"/proc/self/exe", "--gtest_filter=NWRPCOperationEnvelopeChildProcess.*"},
                                 pf::test::ChildProcess::Output::Capture, pf::test::ChildProcess::Output::Inherit);
    // The output is read to its end before waiting for the exit; a child whose pipe is full would
    // otherwise block and never finish.
    const auto output = child.readToEnd(pf::test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also exits with
    // 0. The OK line proves that the child's test really ran.
    EXPECT_NE(output->find("[       OK ] NWRPCOperationEnvelopeChildProcess.WithoutTheCipherNothingIsWrapped"),
              std::string::npos)
        << *output;
}

TEST(NWRPCOperationEnvelope, RefusesRepliesThatCannotBeOpened) {
    NWRPCOperation variable("readIndex", 115, {}, "", NWRPCOperation::kVariableResponseSize, false, true);
    variable.encryptDataForTransportWithCommand(121);
    pf::test::LogCapture log;
    // Each reply fails at a different step: the first decrypts, but states 200 bytes where 15
    // follow; the second has 17 bytes after its IV, one more than a block; the third ends inside
    // the IV.
    struct Case {
        const char* what;
        pf::Data reply;
    } cases[] = {
        // A stated length past the 15 bytes after it: read out of bounds before.
        {"length byte past the end", replyEnvelope(bytes({200, 1, 2, 3}))},
        {"ciphertext not whole blocks", pf::Data(16 + 17, 0x42)},
        {"shorter than an IV", pf::Data(7, 0x42)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(variable.decryptResponseData(c.reply), std::nullopt);
    }
    EXPECT_TRUE(log.contains("encrypted reply"));
}

// Through the channel, as a caller sees it: the envelope's reply is collected (its length
// first, then chunks of at most 20 bytes) and opened before the caller gets it. A reply that
// cannot be opened is a failed request, not an empty answer.
TEST(NWRPCOperationEnvelope, AReplyThatCannotBeOpenedFailsTheRequest) {
    // Deadlines only pass when the test says so.
    pf::ManualClock clock;
    const auto queue = pf::DispatchQueue::create("envelope-channel");
    // Writes go nowhere, since the test plays the pen itself by handing replies to the channel.
    auto channel = std::make_shared<NWRPCChannel>(queue, [](const pf::Data&, const std::string&, bool, bool) {}, 2.0);
    // Without this the channel would fail requests at once, and the cases that expect nullopt
    // would pass without a reply ever being looked at.
    channel->reset();  // connected
    struct Case {
        const char* what;
        std::uint32_t size;
        pf::Data reply;
        std::optional<pf::Data> heard;
    } cases[] = {
        {"opened", 2, replyEnvelope(bytes({0x80, 0x0C})), bytes({0x80, 0x0C})},
        {"stated length opened", NWRPCOperation::kVariableResponseSize, replyEnvelope(bytes({2, 5, 6})), bytes({5, 6})},
        {"ciphertext not whole blocks", 2, pf::Data(16 + 17, 0x42), std::nullopt},
        {"no ciphertext after the IV", 2, pf::Data(16, 0x42), std::nullopt},
        {"stated length past the end", NWRPCOperation::kVariableResponseSize, replyEnvelope(bytes({200, 1, 2})),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed beside the reply, which starts as nullopt: only this flag tells a failure that
        // was reported from a handler that never ran.
        bool called = false;
        std::optional<pf::Data> heard;
        // The operation is handed over unwrapped; its last argument, true, asks for the envelope,
        // and the channel does the wrapping and opening.
        channel->perform(NWRPCOperation("readLocatorBeacon", 118, {}, "", c.size, false, true),
                         [&](const std::optional<pf::Data>& reply) {
                             called = true;
                             heard = reply;
                         });
        channel->didReceiveReply({static_cast<std::uint8_t>(c.reply.size())});
        // A 32-byte envelope arrives as 20 and 12 bytes, the 33-byte one as 20 and 13, and the
        // bare IV in one piece.
        for (std::size_t at = 0; at < c.reply.size(); at += NWRPCChannel::kMaximumWrite) {
            const std::size_t end = std::min(c.reply.size(), at + NWRPCChannel::kMaximumWrite);
            channel->didReceiveReply(pf::Data(c.reply.begin() + static_cast<std::ptrdiff_t>(at),
                                              c.reply.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        ASSERT_TRUE(called);
        EXPECT_EQ(heard, c.heard);
        // A handler left behind would take the next case's reply, as all cases share one channel.
        EXPECT_EQ(channel->queuedHandlerCount(), 0u);
    }
    // The channel goes first, then time passes its 2 s setting, so that anything still scheduled
    // runs while the manual clock is in place.
    channel.reset();
    clock.advance(3.0);
}

// Before a channel's first connection, and between a lost link and the next, nothing reaches
// the pen, and the connection starts the channel afresh: a request made then fails as it is
// made, whatever its reply, rather than waiting to be dropped unanswered.
TEST(NWRPCChannel, RequestsFailUntilTheNextConnection) {
    pf::ManualClock clock;
    const auto queue = pf::DispatchQueue::create("link-down-channel");
    struct Start {
        const char* what;
        bool connectedBefore;
    } starts[] = {
        {"never connected", false},
        {"link lost", true},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        std::size_t writes = 0;
        auto channel = std::make_shared<NWRPCChannel>(
            queue, [&writes](const pf::Data&, const std::string&, bool, bool) { ++writes; }, 2.0);
        // Connects and then drops the link; the other start leaves the channel as it was built.
        // Both must refuse requests alike.
        if (start.connectedBefore) {
            channel->reset();
            channel->linkLost();
        }
        struct Case {
            const char* what;
            NWRPCOperation operation;
        } cases[] = {
            {"fixed reply", NWRPCOperation("readLocatorBeacon", 118, {}, "", 2, false)},
            {"stated reply", NWRPCOperation("readIndex", 115, {}, "", NWRPCOperation::kVariableResponseSize, false)},
            // Its empty reply would say it was sent.
            {"no reply", NWRPCOperation("setIdleEnabled", 102, {1}, "", 0, false)},
            {"envelope", NWRPCOperation("readLocatorBeacon", 118, {}, "", 2, false, true)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // A list rather than a single value, so that a handler called twice, or not at all,
            // fails the comparison as well. It is read straight after perform, with no time
            // advanced, so the failure has to be reported within the call.
            std::vector<std::optional<pf::Data>> heard;
            channel->perform(c.operation, [&](const std::optional<pf::Data>& reply) { heard.push_back(reply); });
            EXPECT_EQ(heard, (std::vector<std::optional<pf::Data>>{std::nullopt}));
            // The count runs on over all four cases, so a write by an earlier one would show here
            // too.
            EXPECT_EQ(writes, 0u);
            EXPECT_EQ(channel->queuedHandlerCount(), 0u);
        }

        // The next connection: requests go out and are answered again.
        channel->reset();
        std::optional<pf::Data> heard;
        channel->perform(NWRPCOperation("readLocatorBeacon", 118, {}, "", 2, false),
                         [&](const std::optional<pf::Data>& reply) { heard = reply; });
        EXPECT_GT(writes, 0u);
        // A plain reply of fixed size comes without a length byte before it, unlike the
        // envelope's; its two bytes complete the request.
        channel->didReceiveReply(bytes({0x80, 0x0C}));
        EXPECT_EQ(heard, std::optional<pf::Data>(bytes({0x80, 0x0C})));
        channel.reset();
    }
    // Passes the 2 s setting of both channels, each already released inside the loop.
    clock.advance(3.0);
}

} // namespace
} // namespace kestrel
