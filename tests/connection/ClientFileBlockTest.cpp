// A file block whose header overstates its size, received by a Client over a real loopback
// link: the records behind it arrive one quiet second later by the manual clock.

#include <gtest/gtest.h>

#include "Classes/connection/codec/RecordReader.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/TestServer.h"

namespace trevlin::test {
namespace {

TEST_F(ClientFixture, RecordsBehindAnOverstatedFileBlockArriveAfterOneQuietSecond) {
    TestServer server;
    useFixedAddress(server.port());
    makeClient()->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    server.write("CONNECTED\x1eYES\x1eMAC\x1eMac\x04");
    ASSERT_TRUE(waitLoggedIn());

    // One small write: the Client reads it at one moment of the manual clock.
    server.write("BEFORE\x04$$FILEINFO$$art.png\x1e" "4096$$FILESTART$$png$$FILEEND$$AFTER\x04");
    ASSERT_TRUE(pumpUntil([&] { return handler->records.back() == "BEFORE"; }));
    EXPECT_FALSE(client->getLocalfile("art.png", false));

    constexpr double kJustBefore = RecordReader::kQuietPeriod - 1.0 / 1024;
    clock.advance(kJustBefore);
    EXPECT_EQ(handler->records.back(), "BEFORE");
    clock.advance(RecordReader::kQuietPeriod - kJustBefore);
    ASSERT_TRUE(pumpUntil([&] { return handler->records.back() == "AFTER"; }));
    EXPECT_EQ(client->getLocalfile("art.png", false), (pf::Data{'p', 'n', 'g'}));
    EXPECT_TRUE(client->isConnected());
}

} // namespace
} // namespace trevlin::test
