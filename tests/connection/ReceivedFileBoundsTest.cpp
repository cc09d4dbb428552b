// The bounds of received files, through a Client on a real loopback link with small caps and
// a small "disk" (the free space seam counts the bytes in the temporary directory): a file's
// size, what the directory keeps, and the free space no file may take; for file blocks and
// for files pushed in records alike.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "Classes/connection/Utils.h"
#include "platform/storage/FileUtil.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/HandlerDelegateFakes.h"
#include "tests/connection/TestServer.h"

namespace trevlin::test {
namespace {

using Strings = std::vector<std::string>;

std::string fileBlock(const std::string& name, std::size_t size) {
    return "$$FILEINFO$$" + name + "\x1e" + std::to_string(size) + "$$FILESTART$$" + std::string(size, 'f') +
           "$$FILEEND$$";
}

class ReceivedFileBoundsTest : public ClientFixture {
protected:
    static constexpr std::uint64_t kMaxFile = 4096;
    static constexpr std::size_t kMaxFiles = 6;

    void SetUp() override {
        ClientFixture::SetUp();
        receivedFiles.maxFileSize = kMaxFile;
        receivedFiles.maxDirectoryBytes = 4 * kMaxFile;
        receivedFiles.maxDirectoryFiles = kMaxFiles;
        receivedFiles.freeSpaceReserve = 1u << 20;
        receivedFiles.freeSpace = [this](const std::string& path) -> std::optional<std::uint64_t> {
            const std::uint64_t used = bytesIn(path);
            return used < diskSize ? diskSize - used : 0;
        };
    }

    // Every byte in the directory's files, hidden ones being written included.
    static std::uint64_t bytesIn(const std::string& directory) {
        std::uint64_t total = 0;
        for (const auto& name : pf::FileUtil::contentsOfDirectory(directory).value_or(std::vector<std::string>{})) {
            struct stat facts {};
            if (::stat((directory + "/" + name).c_str(), &facts) == 0) total += static_cast<std::uint64_t>(facts.st_size);
        }
        return total;
    }

    // A new Client logged in to a new server; `beforeConnecting` sets the Client up first.
    void connect(const std::function<void()>& beforeConnecting = {}) {
        server = std::make_unique<TestServer>();
        useFixedAddress(server->port());
        makeClient();
        if (beforeConnecting) beforeConnecting();
        client->connectToServer();
        ASSERT_TRUE(pumpUntil([&] { return server->accept(std::chrono::milliseconds(0)); }));
        ASSERT_TRUE(pumpUntil([&] { return server->readRecord(std::chrono::milliseconds(0)).has_value(); }));
        server->write("CONNECTED\x1eYES\x1eMAC\x1eMac\x04");
        ASSERT_TRUE(waitLoggedIn());
    }
    // Sends the bytes and a record behind them; true once the record is handled.
    bool sendThenMark(const std::string& bytes, const std::string& mark) {
        server->write(bytes + mark + "\x04");
        return pumpUntil([&] { return !handler->records.empty() && handler->records.back() == mark; });
    }
    std::vector<std::string> stored() const {
        auto names = pf::FileUtil::contentsOfDirectory(client->getPathForLocalTempDir()).value_or(std::vector<std::string>{});
        std::sort(names.begin(), names.end());
        return names;
    }

    std::uint64_t diskSize = 1u << 30;
    std::unique_ptr<TestServer> server;
};

// The largest file is kept; one byte more is not, leaves nothing behind, and ends the link.
TEST_F(ReceivedFileBoundsTest, AFilePastItsCapEndsTheLink) {
    connect();
    ASSERT_TRUE(sendThenMark(fileBlock("largest.bin", kMaxFile), "A"));
    const auto largest = client->getLocalfile("largest.bin", false);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), kMaxFile);
    EXPECT_TRUE(client->isConnected());

    // A block that never ends is cut at the cap too.
    for (const std::string& block : {fileBlock("over.bin", kMaxFile + 1), fileBlock("endless.bin", 100 * kMaxFile).substr(0, 60 * kMaxFile)}) {
        SCOPED_TRACE(block.substr(0, 24));
        connect();
        server->write(block);
        ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
        EXPECT_EQ(stored(), std::vector<std::string>{}) << "no hidden file stays";
    }
}

// Past what the directory keeps, the oldest received files go, as many as it takes; the newest
// stays for the record behind it.
TEST_F(ReceivedFileBoundsTest, TheDirectoryKeepsTheNewestFilesUpToItsCap) {
    connect();
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(sendThenMark(fileBlock("f" + std::to_string(i), kMaxFile), "M" + std::to_string(i)));
    }
    EXPECT_EQ(stored(), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
    ASSERT_TRUE(sendThenMark(fileBlock("f5", 1), "N"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"f2", "f3", "f4", "f5"}));
    ASSERT_TRUE(client->getLocalfile("f2", true));  // handled and deleted
    ASSERT_TRUE(sendThenMark(fileBlock("f6", kMaxFile), "O"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"f3", "f4", "f5", "f6"}));
    ASSERT_TRUE(sendThenMark(fileBlock("f7", kMaxFile), "P"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"f4", "f5", "f6", "f7"}));
    EXPECT_LE(bytesIn(client->getPathForLocalTempDir()), receivedFiles.maxDirectoryBytes);
}

// Empty and tiny files cost the byte cap nothing: the number of files is held to its own cap,
// the oldest going first, and files taken away since leave room for as many others.
TEST_F(ReceivedFileBoundsTest, TheDirectoryKeepsTheNewestFilesUpToItsCount) {
    connect();
    ASSERT_TRUE(sendThenMark(fileBlock("icon", 100), "A"));
    std::string flood;
    for (int i = 10; i < 40; ++i) flood += fileBlock("e" + std::to_string(i), i % 2);
    ASSERT_TRUE(sendThenMark(flood, "B"));
    EXPECT_EQ(stored(), (Strings{"e34", "e35", "e36", "e37", "e38", "e39"}));

    ASSERT_TRUE(client->getLocalfile("e38", true));
    ASSERT_TRUE(client->getLocalfile("e39", true));
    ASSERT_TRUE(sendThenMark(fileBlock("new1", 1) + fileBlock("e34", 2) + fileBlock("new2", 1), "C"));
    EXPECT_EQ(stored(), (Strings{"e34", "e35", "e36", "e37", "new1", "new2"}));
}

// A file is received only into the free space above the reserve: the largest that fits is
// kept, one byte more is refused alone (the link and the records behind it go on), and the
// disk never goes below the reserve.
TEST_F(ReceivedFileBoundsTest, NoFileTakesTheFreeSpaceReserve) {
    diskSize = receivedFiles.freeSpaceReserve + 3000;
    connect();
    ASSERT_TRUE(sendThenMark(fileBlock("first.bin", 2000), "A"));
    struct Case {
        const char* name;
        std::size_t size;
        bool kept;
    };
    const Case cases[] = {{"one.bin", 1001, false}, {"two.bin", 1000, true}, {"three.bin", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sendThenMark(fileBlock(c.name, c.size), c.name));
        EXPECT_EQ(client->getLocalfile(c.name, false).has_value(), c.kept);
        EXPECT_GE(diskSize - bytesIn(client->getPathForLocalTempDir()), receivedFiles.freeSpaceReserve);
        EXPECT_TRUE(client->isConnected());
    }
    EXPECT_EQ(stored(), (std::vector<std::string>{"first.bin", "two.bin"}));
}

// The same bounds for files the server pushes in SENDFILE records, through the real protocol
// handler.
class PushedFileBoundsTest : public ReceivedFileBoundsTest {
protected:
    void SetUp() override {
        ReceivedFileBoundsTest::SetUp();
        delegates.attach(*protocol);
        connect([this] {
            client->setProtocolHandler(protocol);
            protocol->setClient(client);
        });
    }
    // One SENDFILE record of `size` bytes, and a status record behind it; true once that is handled.
    bool push(const std::string& name, std::size_t size) {
        const std::string bytes(size, 'p');
        const std::string mark = "after " + name;
        server->write("SENDFILE\x1e" + name + "\x1e" +
                      Utils::base64StringFromData(pf::Data(bytes.begin(), bytes.end()), 0) + "\x1e" + "BASE64\x04" +
                      "MESSAGE\x1e" + mark + "\x04");
        return pumpUntil([&] { return std::find(log.calls.begin(), log.calls.end(), "status|" + mark) != log.calls.end(); });
    }

    CallLog log;
    HandlerDelegates delegates{log};
    std::shared_ptr<CorvaneProtocolHandler> protocol = std::make_shared<CorvaneProtocolHandler>();
};

// The largest file is kept; one byte more is left out, leaves nothing behind, and the link
// and the records behind it go on.
TEST_F(PushedFileBoundsTest, APushedFilePastItsCapIsNotKept) {
    ASSERT_TRUE(push("largest.bin", kMaxFile));
    ASSERT_TRUE(push("over.bin", kMaxFile + 1));
    EXPECT_EQ(stored(), (Strings{"largest.bin"}));
    const auto largest = client->getLocalfile("largest.bin", false);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), kMaxFile);
    EXPECT_TRUE(client->isConnected());
}

// New names one after another: the oldest files go, pushed or sent as file blocks alike.
TEST_F(PushedFileBoundsTest, PushedFilesShareTheDirectorysCap) {
    server->write("$$FILEINFO$$block\x1e" + std::to_string(kMaxFile) + "$$FILESTART$$" + std::string(kMaxFile, 'b') +
                 "$$FILEEND$$");
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(push("f" + std::to_string(i), kMaxFile));
    EXPECT_EQ(stored(), (Strings{"f1", "f2", "f3", "f4"}));
    ASSERT_TRUE(push("f5", kMaxFile));
    EXPECT_EQ(stored(), (Strings{"f2", "f3", "f4", "f5"}));
    EXPECT_LE(bytesIn(client->getPathForLocalTempDir()), receivedFiles.maxDirectoryBytes);
}

// No pushed file takes the free space the disk keeps in reserve.
TEST_F(PushedFileBoundsTest, NoPushedFileTakesTheFreeSpaceReserve) {
    diskSize = receivedFiles.freeSpaceReserve + 3000;
    ASSERT_TRUE(push("first.bin", 2000));
    struct Case {
        const char* name;
        std::size_t size;
        bool kept;
    };
    for (const Case& c : {Case{"one.bin", 1001, false}, Case{"two.bin", 1000, true}, Case{"three.bin", 1, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(push(c.name, c.size));
        EXPECT_EQ(client->getLocalfile(c.name, false).has_value(), c.kept);
        EXPECT_GE(diskSize - bytesIn(client->getPathForLocalTempDir()), receivedFiles.freeSpaceReserve);
    }
    EXPECT_EQ(stored(), (Strings{"first.bin", "two.bin"}));
}

} // namespace
} // namespace trevlin::test
