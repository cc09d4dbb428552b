/*
 * Checks how Error maps errno values to names and texts and how it compares with its cause, and
 * that the log threshold drops lines. The tests are independent of one another.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/values/Error.h"
#include "platform/values/Log.h"
#include "tests/support/LogCapture.h"

namespace pf {
namespace {

TEST(ErrorTest, ErrnoNamesRoundTripWithLinuxValues) {
    struct Case {
        int value;
        const char* name;
    };
    const Case cases[] = {{ECONNREFUSED, "ECONNREFUSED"}, {EADDRINUSE, "EADDRINUSE"},
                          {ETIMEDOUT, "ETIMEDOUT"}, {EPIPE, "EPIPE"}, {EAGAIN, "EAGAIN"}};
    for (const auto& c : cases) {
        EXPECT_EQ(errnoName(c.value), c.name);
        EXPECT_EQ(errnoFromName(c.name), c.value);
    }
    // A number without a known name becomes "E" plus the number, and an unknown name becomes 0,
    // which is no errno value.
    EXPECT_EQ(errnoName(4242), "E4242");
    EXPECT_EQ(errnoFromName("ENOTANERROR"), 0);
}

TEST(ErrorTest, PosixErrorCarriesDomainCodeAndDescription) {
    Error e = Error::posix(ECONNREFUSED);
    EXPECT_EQ(e.domain(), Error::kPOSIXDomain);
    EXPECT_EQ(e.code(), ECONNREFUSED);
    EXPECT_EQ(e.localizedDescription(), "Connection refused");
}

// Causes are compared by value, not by pointer: a and b hold separate but equal EPIPE objects. A
// different cause, or none, makes errors with the same domain and code unequal.
TEST(ErrorTest, EqualityFollowsTheUnderlyingChain) {
    auto cause = std::make_shared<const Error>(Error::posix(EPIPE));
    Error a("QueueSocketErrorDomain", 7, {}, cause);
    Error b("QueueSocketErrorDomain", 7, {}, std::make_shared<const Error>(Error::posix(EPIPE)));
    Error c("QueueSocketErrorDomain", 7, {}, std::make_shared<const Error>(Error::posix(EIO)));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == Error("QueueSocketErrorDomain", 7));
    // With no better text to give, the description is built from domain and code.
    EXPECT_EQ(Error("D", 3).localizedDescription(), "D error 3");
}

TEST(LogTest, LinesBelowTheThresholdAreDropped) {
    // Debug ranks below Info and is dropped; Warning ranks above it and is kept.
    test::LogCapture capture(LogLevel::Info);
    logf(LogLevel::Debug, "hidden %d", 1);
    logf(LogLevel::Warning, "shown %s %0.2f", "x", 1.5);
    EXPECT_FALSE(capture.contains("hidden"));
    EXPECT_TRUE(capture.contains("shown x 1.50"));
}

} // namespace
} // namespace pf
