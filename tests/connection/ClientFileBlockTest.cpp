// A file block whose header overstates its size, received by a Client over a real loopback
// link or the cable: the records behind it arrive one quiet second later by the manual clock,
// unless the link ends first.

#include <gtest/gtest.h>

#include "Classes/connection/codec/RecordReader.h"
#include "platform/storage/FileUtil.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/TestServer.h"

namespace trevlin::test {
namespace {

class ClientFileBlockTest : public ClientFixture {
protected:
    bool loggedInTo(TestServer& server) {
        useFixedAddress(server.port());
        makeClient()->connectToServer();
        return pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }) &&
               pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }) &&
               (server.write("CONNECTED\x1eYES\x1eMAC\x1eMac\x04"), waitLoggedIn());
    }
};

TEST_F(ClientFileBlockTest, RecordsBehindAnOverstatedFileBlockArriveAfterOneQuietSecond) {
    TestServer server;
    ASSERT_TRUE(loggedInTo(server));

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

// A file of several megabytes written in one go reaches the Client in many reads: it lands
// whole in the temporary directory, with no partial file left beside it, before the record
// behind it is handled.
TEST_F(ClientFileBlockTest, ALargeFileBlockLandsWholeInTheStore) {
    TestServer server;
    ASSERT_TRUE(loggedInTo(server));

    std::string data(3u << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    server.write("$$FILEINFO$$big.bin\x1e" + std::to_string(data.size()) + "$$FILESTART$$" + data +
                 "$$FILEEND$$AFTER\x04");
    ASSERT_TRUE(pumpUntil([&] { return handler->records.back() == "AFTER"; }));
    const auto stored = client->getLocalfile("big.bin", false);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(std::string(stored->begin(), stored->end()) == data) << "the stored file differs";
    EXPECT_EQ(pf::FileUtil::contentsOfDirectory(client->getPathForLocalTempDir()),
              (std::vector<std::string>{"big.bin"}));
}

// A link that ends inside a file block ends the block with it: the part received is never
// finished later, one quiet second on, as if it were the file, over the copy already kept.
TEST_F(ClientFileBlockTest, AFileBlockCutByTheLinksEndIsDropped) {
    TestServer server;
    ASSERT_TRUE(loggedInTo(server));
    server.write("$$FILEINFO$$art.png\x1e" "3$$FILESTART$$png$$FILEEND$$KEPT\x04");
    ASSERT_TRUE(pumpUntil([&] { return handler->records.back() == "KEPT"; }));

    server.write("$$FILEINFO$$art.png\x1e" "4096$$FILESTART$$cut$$FILEEND$$LOST\x04");
    server.closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
    clock.advance(RecordReader::kQuietPeriod);
    EXPECT_EQ(client->getLocalfile("art.png", false), (pf::Data{'p', 'n', 'g'}));
    EXPECT_EQ(handler->records.back(), "KEPT");
}

// Turning the cable off ends a block it left half read at once: its channel closes only
// seconds later, after the quiet second would have filed the part.
TEST_F(ClientFileBlockTest, AFileBlockCutByTurningUsbOffIsDropped) {
    makeClient()->startUSBConnectivity();
    usb->accepted = true;
    client->USBDidAcceptConnection();
    usb->connected = true;
    client->USBDidConnect();
    const auto receive = [&](const std::string& bytes) { client->USBDidReceiveData(pf::Data(bytes.begin(), bytes.end())); };
    receive("$$FILEINFO$$art.png\x1e" "3$$FILESTART$$png$$FILEEND$$KEPT\x04");
    ASSERT_EQ(handler->records.back(), "KEPT");

    receive("$$FILEINFO$$art.png\x1e" "4096$$FILESTART$$cut$$FILEEND$$LOST\x04");
    client->stopUSBConnectivity();
    clock.advance(RecordReader::kQuietPeriod + 0.5);
    EXPECT_EQ(client->getLocalfile("art.png", false), (pf::Data{'p', 'n', 'g'}));
    EXPECT_EQ(handler->records.back(), "KEPT");
}

} // namespace
} // namespace trevlin::test
