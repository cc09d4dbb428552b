// A program that cannot open its TLS module (here: no descriptor left to open it with) fails
// each TLS call and cipher with a clear error and goes on; the digests need no module.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/TlsEngine.h"
#include "platform/net/TlsSession.h"
#include "platform/values/Crypto.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"

namespace pf {
namespace {

// Set by the parent to mark its child; only its presence is tested, not its value.
constexpr const char* kChildVariable = "TREVLIN_TLS_MODULE_MISSING_CHILD";

TEST(TlsModuleMissingChildProcess, EveryTlsCallFailsCleanly) {
    // Taking all descriptors would upset other tests in the same process, and a module already
    // opened by one of them would hide the failure, so the body needs a process of its own.
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as a child of TlsModuleMissing";
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Must come after socketpair(), which needs two free descriptors itself.
    const test::AllDescriptorsTaken taken;

    Error error;
    EXPECT_EQ(TlsSession::create(pair[0], TlsSettings{}, "localhost", &error), nullptr);
    EXPECT_EQ(error.domain(), kStreamSSLErrorDomain);
    EXPECT_NE(error.localizedDescription().find("TLS unavailable"), std::string::npos) << error.localizedDescription();

    EXPECT_EQ(TlsEngine::create(false, [](std::uint8_t*, std::size_t&) { return 0; },
                                [](const std::uint8_t*, std::size_t&) { return 0; }),
              nullptr);

    Error cipherError;
    // The key of 16 bytes has a valid AES length, so the key size is not what fails here.
    EXPECT_EQ(aesEncrypt(CipherMode::ECB, Padding::PKCS7, Data(16, 1), {}, "text", &cipherError), std::nullopt);
    EXPECT_EQ(cipherError.code(), static_cast<std::int64_t>(CryptoErrorCode::LibraryFailure));
    EXPECT_NE(cipherError.localizedDescription().find("TLS unavailable"), std::string::npos);

    EXPECT_EQ(hexDigest(DigestAlgorithm::SHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(TlsModuleMissing, EveryTlsCallFailsCleanly) {
    const test::ScopedEnv asChild(kChildVariable, "1");
    // Runs this same binary again; the filter picks only the child test, so the child does not
    // start another child.
    test::ChildProcess child({"/proc/self/exe", "--gtest_filter=TlsModuleMissingChildProcess.*"},
                             test::ChildProcess::Output::Capture, test::ChildProcess::Output::Inherit);
    // Read before waiting for the exit, as a child that fills the pipe would block and not exit.
    const auto output = child.readToEnd(test::ChildProcess::Stream::Out, std::chrono::seconds(60));
    EXPECT_EQ(child.waitForExit(std::chrono::seconds(60)), std::optional<int>(0));
    ASSERT_TRUE(output);
    // Exit code 0 alone proves little, because a skipped test gives it too.
    EXPECT_NE(output->find("[       OK ] TlsModuleMissingChildProcess.EveryTlsCallFailsCleanly"), std::string::npos)
        << *output;
}

} // namespace
} // namespace pf
