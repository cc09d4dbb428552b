// Records, file blocks and connection ends between the simulator and an independent client,
// on TCP and on the UDP realtime channel.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/DesktopSim.h"
#include "tests/support/TempHome.h"
#include "tests/support/PeerWait.h"
#include "tests/tools/LoopbackClient.h"

namespace pf::test {
namespace {

using namespace std::string_literals;
using Record = std::vector<std::string>;

// Fields with every byte the line language and the log have to carry through untouched.
const Record kAwkwardFields{"LIST", "a\x1d" "b\x1f" "c", "back\\slash \\x41 \"quoted\"", "tab\there", "Caf\xc3\xa9", ""};

// A record ends only at 0x04. The client turns Nagle's delay off, so these one-byte writes can
// reach the simulator as separate reads, and it has to keep the partial record between them.
TEST(DesktopSimStreamTest, ReassemblesARecordWrittenOneByteAtATime) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());

    // The literal is cut after \x1e because a hex escape takes every hex digit that follows:
    // "\x1e3" would be one escape, not a separator and a 3. Before "-2" no cut is needed, as the
    // minus sign is no hex digit.
    for (char byte : std::string("MOVE\x1e" "3\x1e-2\x04")) client.write(std::string(1, byte));

    EXPECT_EQ(sim.waitFor({"MOVE", "3", "-2"}), (Record{"MOVE", "3", "-2"}));
}

// One write holds five terminators and so gives five records. Two 0x04 in a row enclose a record
// of one empty field, and "SCROLL" with two separators after it has three fields, the last two
// empty.
TEST(DesktopSimStreamTest, CutsSeveralRecordsOfOneWriteInOrder) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());

    client.write("REFRESH\x04" "KEY\x1e" "a\x04\x04" "SCROLL\x1e\x1e\x04" "LAST\x04");

    // LAST is the final record of the write, so once it is there the four before it are too and
    // the whole list can be compared without a race.
    ASSERT_TRUE(sim.waitFor({"LAST"}));
    EXPECT_EQ(sim.received(), (std::vector<DesktopSim::Item>{{"tcp", {"REFRESH"}},
                                                              {"tcp", {"KEY", "a"}},
                                                              {"tcp", {""}},
                                                              {"tcp", {"SCROLL", "", ""}},
                                                              {"tcp", {"LAST"}}}));
}

// The same fields go both ways, so the simulator's reader and its writer are each checked against
// the client's own join and split.
TEST(DesktopSimStreamTest, CarriesEveryFieldByteInBothDirections) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());

    client.sendRecord(kAwkwardFields);
    sim.send(kAwkwardFields);

    // The pattern names only the first field and lets "..." stand for the rest. The comparison
    // with the returned record then checks every byte, down to the empty last field.
    EXPECT_EQ(sim.waitFor({"LIST", "..."}), kAwkwardFields);
    EXPECT_EQ(client.readRecord(), kAwkwardFields);
}

// Each wait goes on from where the last one stopped: the first returns CLICK 1, the second passes
// over MOVE and returns CLICK 2, and the third finds nothing left.
TEST(DesktopSimStreamTest, WaitForFollowsTheOrderOfArrivalAndPatternsMatchWholeRecords) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());

    client.write("CLICK\x1e" "1\x04" "MOVE\x1e" "1\x1e" "1\x04" "CLICK\x1e" "2\x04");

    EXPECT_EQ(sim.waitFor({"CLICK", "*"}), (Record{"CLICK", "1"}));
    EXPECT_EQ(sim.waitFor({"CLICK", "*"}), (Record{"CLICK", "2"}));
    // Running out of time is the expected result here, so the wait is cut to 100 ms; the default
    // would only make the test slower.
    EXPECT_EQ(sim.waitFor({"CLICK", "*"}, std::chrono::milliseconds(100)), std::nullopt);
    // Unlike a wait, this looks at records already passed: the second CLICK wait went over MOVE,
    // and it is still found.
    EXPECT_TRUE(sim.hasReceived({"MOVE", "..."}));
    // The record has three fields and the pattern two, with no "..." to cover the third, so a
    // matching beginning is not enough.
    EXPECT_FALSE(sim.hasReceived({"MOVE", "1"}));
    // A first word with "@" limits the pattern to one channel; CLICK came by TCP, so asking for it
    // on UDP finds nothing.
    EXPECT_FALSE(sim.hasReceived({"@udp", "CLICK", "..."}));
}

TEST(DesktopSimStreamTest, FileBlockArrivesByteExactBetweenItsMarkersAndInOrder) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    // The simulator can send only to a client it has accepted. Seeing this record arrive proves
    // that it has, before the first send below.
    client.sendRecord({"REFRESH"});
    ASSERT_TRUE(sim.waitFor({"REFRESH"}));
    // Bytes that would end a record or look like a marker, and bytes that are not UTF-8.
    const std::string data = "\x04\x1e\x00$$FILEEND\xff\x80 end"s;

    // The data is 18 bytes long: three control bytes, nine of "$$FILEEND", two that are not UTF-8,
    // and four of " end". That is the size expected in the block's header. The s suffix on the
    // literal keeps the zero byte, where a plain C string would end.
    sim.send({"MESSAGE", "before"});
    sim.sendFile("slide 1.png", data);
    sim.send({"MESSAGE", "after"});

    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "before"}));
    // The block has to be read by its markers. It has no 0x04 of its own, so readRecord would run
    // on into the data and cut at its first byte.
    EXPECT_EQ(client.readThrough("$$FILESTART$$"), "$$FILEINFO$$slide 1.png\x1e" "18$$FILESTART$$");
    // The data holds only the first nine characters of the marker and then 0xff, so the search
    // passes over them and stops at the real end.
    EXPECT_EQ(client.readThrough("$$FILEEND$$"), data + "$$FILEEND$$");
    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "after"}));
}

// The block is split between two writes in the middle of its data, and the data holds a 0x04. The
// simulator must neither end a record there nor lose its place before AFTER.
TEST(DesktopSimStreamTest, LogsAReceivedFileBlockByNameAndSizeInStreamOrder) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());

    // The announced size of 3 covers "a", the 0x04 and the "b" that comes with the next write.
    client.write("BEFORE\x04$$FILEINFO$$up.txt\x1e" "3$$FILESTART$$a\x04");
    client.write("b$$FILEEND$$AFTER\x04");

    ASSERT_TRUE(sim.waitFor({"AFTER"}));
    EXPECT_EQ(sim.received(), (std::vector<DesktopSim::Item>{
                                  {"tcp", {"BEFORE"}}, {"tcp-file", {"up.txt", "3"}}, {"tcp", {"AFTER"}}}));
    // Log lines are the channel and the fields with tabs between them. The newline in front and
    // the joined second line show that the file has a whole line to itself, directly before AFTER.
    EXPECT_NE(sim.log().find("\ntcp-file\tup.txt\t3\ntcp\tAFTER\n"), std::string::npos) << sim.log();
}

TEST(DesktopSimStreamTest, CloseSendsWhatIsPendingThenEndsInOrder) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    client.sendRecord({"REFRESH"});
    ASSERT_TRUE(sim.waitFor({"REFRESH"}));

    sim.send({"MESSAGE", "bye"});
    sim.close();

    // The pending record has to be read before the end is asked for, since readEnd throws while
    // bytes are still in the buffer.
    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "bye"}));
    EXPECT_EQ(client.readEnd(), 0);
    // After close() there is no connection to send on, and the caller learns it by an exception
    // instead of losing the record silently.
    EXPECT_THROW(sim.send({"MESSAGE", "too late"}), std::runtime_error);
}

TEST(DesktopSimStreamTest, DropResetsTheConnection) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    client.sendRecord({"REFRESH"});
    ASSERT_TRUE(sim.waitFor({"REFRESH"}));

    sim.drop();

    // The errno tells a reset from an orderly close, for which readEnd would return 0.
    EXPECT_EQ(client.readEnd(), ECONNRESET);
}

TEST(DesktopSimStreamTest, SendsToTheNewestConnection) {
    DesktopSim sim;
    LoopbackClient first(sim.tcpPort());
    first.sendRecord({"FIRST"});
    // Waiting here fixes the order of the connections: the simulator has taken the first before
    // the second is opened.
    ASSERT_TRUE(sim.waitFor({"FIRST"}));
    LoopbackClient second(sim.tcpPort());
    second.sendRecord({"SECOND"});
    ASSERT_TRUE(sim.waitFor({"SECOND"}));

    sim.send({"MESSAGE", "to the newest"});

    EXPECT_EQ(second.readRecord(), (Record{"MESSAGE", "to the newest"}));
    // A time-out is the proof that nothing came, so the wait is short.
    EXPECT_EQ(first.readRecord(std::chrono::milliseconds(100)), std::nullopt);
}

// A bare UDP socket that owns its descriptor. It is never bound by hand: the first sendTo gives it
// a local port, and that is where an answer comes back, so sendTo has to precede receive.
class UdpSocket {
public:
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() { ::close(fd_); }

    void sendTo(std::uint16_t port, const std::string& datagram) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // ASSERT_EQ returns from the function it stands in and so needs a void one. A failure ends
        // sendTo and marks the test failed, but the caller goes on.
        ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                           sizeof address),
                  static_cast<ssize_t>(datagram.size()));
    }

    // Gives nullopt on a time-out or an error. A datagram of no bytes gives an empty string
    // instead, so the two can be told apart. Bytes beyond 2048 in one datagram would be cut off.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    const int fd_;
};

TEST(DesktopSimStreamTest, PingUdpIsAnsweredAndRealtimeDatagramsAreLogged) {
    DesktopSim sim;
    UdpSocket udp;

    udp.sendTo(sim.udpPort(), "PINGUDP");
    EXPECT_EQ(udp.receive(pf::test::kPeerWait), "PINGUDP");

    // There is no 0x04 here: on UDP the end of the datagram ends the record.
    udp.sendTo(sim.udpPort(), "MOVE\x1e" "5\x1e-7");
    EXPECT_EQ(sim.waitFor({"@udp", "MOVE", "5", "-7"}), (Record{"MOVE", "5", "-7"}));
    // The same verb could come on either channel, so this checks that the datagram was not filed
    // under TCP as well.
    EXPECT_FALSE(sim.hasReceived({"@tcp", "MOVE", "..."}));
    EXPECT_NE(sim.log().find("udp\tMOVE\t5\t-7\n"), std::string::npos);
}

} // namespace
} // namespace pf::test

namespace pf::test {
namespace {

// The media verbs of the line language, as the records a client reads.
TEST(DesktopSimMediaTest, PlaysAMediaSessionAsTheServerSendsIt) {
    TempHome home;
    const std::string cover = home.path() + "/cover art.png";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the simulator reads it. It holds six bytes, the size expected in the block below,
    // among them a 0x04 and a 0x1e that must not be taken for record bytes.
    std::ofstream(cover, std::ios::binary) << "\x89PNG\x04\x1e";
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    client.sendRecord({"REFRESH"});
    ASSERT_TRUE(sim.waitFor({"REFRESH"}));

    // The order matters, because "progress" builds on the track before it: "progress 60" replaces
    // the 12 and keeps the other fields, and "progress 61 0" also replaces the final 1. An album
    // without an image gets an empty last field.
    const std::pair<std::string, Record> cases[] = {
        {"track \"Blue in Green\" 3 337.5 12 1", {"MEDIATRACKUPDATE", "Blue in Green", "3", "337.5", "12", "1"}},
        {"progress 60", {"MEDIATRACKUPDATE", "Blue in Green", "3", "337.5", "60", "1"}},
        {"progress 61 0", {"MEDIATRACKUPDATE", "Blue in Green", "3", "337.5", "61", "0"}},
        {"album \"Kind of Blue\" \"Miles Davis\"", {"MEDIAALBUMUPDATE", "Kind of Blue", "Miles Davis", ""}},
        {"volume 0.25", {"AUDIOCHANGED", "0.25"}},
    };
    for (const auto& [line, record] : cases) {
        sim.command(line);
        EXPECT_EQ(client.readRecord(), record) << line;
    }

    // Artwork: the file block first, named after the image, then the album naming it.
    sim.command("album Album Artist " + DesktopSim::quote(cover));
    // The image's bytes include 0x04, so the block is read up to its end marker and not as a
    // record.
    EXPECT_EQ(client.readThrough("$$FILEEND$$"), "$$FILEINFO$$cover art.png\x1e" "6$$FILESTART$$\x89PNG\x04\x1e$$FILEEND$$");
    EXPECT_EQ(client.readRecord(), (Record{"MEDIAALBUMUPDATE", "Album", "Artist", "cover art.png"}));

    // Output devices are the answer to the client's question, every time it asks.
    sim.command("output-devices Speakers \"Built-in\" AUDIO \"Living Room TV\" AirPlay VIDEO");
    for (int ask = 0; ask < 2; ++ask) {
        client.sendRecord({"GETOUTPUTDEVICES"});
        // Six words make two devices: 0x1f parts the three values of one device and 0x1d parts the
        // devices, all inside a single field of the record.
        EXPECT_EQ(client.readRecord(),
                  (Record{"OUTPUTDEVICELIST", "Speakers\x1f" "Built-in\x1f" "AUDIO\x1d" "Living Room TV\x1f" "AirPlay\x1f" "VIDEO"}));
    }
    // Without words the command sets an empty list, and that is still answered, with an empty
    // field. A list that was never set gets no answer at all, as the next test shows.
    sim.command("output-devices");
    client.sendRecord({"GETOUTPUTDEVICES"});
    EXPECT_EQ(client.readRecord(), (Record{"OUTPUTDEVICELIST", ""}));

    // A track is set by now, so "progress" fails for its missing value and not for want of a
    // track. "A B" is too short for a device of three words, and "album X" lacks the artist.
    for (const char* bad : {"progress", "track A 1 2 3 yes", "volume 2", "output-devices A B", "album X"}) {
        EXPECT_THROW(sim.command(bad), std::runtime_error) << bad;
    }
}

TEST(DesktopSimMediaTest, ProgressNeedsATrackAndNoListMeansNoAnswer) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    EXPECT_THROW(sim.command("progress 5"), std::runtime_error);
    client.sendRecord({"GETOUTPUTDEVICES"});
    // REFRESH follows the question on the same stream, so once it has arrived the question has
    // been read too. AFTER being the first record back then shows that no answer went out before
    // it.
    client.sendRecord({"REFRESH"});
    ASSERT_TRUE(sim.waitFor({"REFRESH"}));
    sim.send({"AFTER"});
    EXPECT_EQ(client.readRecord(), (Record{"AFTER"})) << "no device list was set: the question goes unanswered";
}

// The dock's records as the simulator's own codec writes them, read by an independent client.
TEST(DesktopSimStreamTest, SendsApplicationListsIconsWindowsAndTheForegroundApplication) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    // On the command line, commas part the values of one entry and spaces part the entries; in the
    // record these become 0x1f and 0x1d. Entries may differ in length: Mail has seven values and
    // Notes three, and Notes is not padded.
    const std::pair<std::string, Record> cases[] = {
        {"app-list \"Mail,1,/Applications/Mail.app,301,x,16.0,1\" Notes,0,/Applications/Notes.app",
         {"APPLIST", "Mail\x1f" "1\x1f/Applications/Mail.app\x1f" "301\x1fx\x1f" "16.0\x1f" "1\x1d"
                     "Notes\x1f" "0\x1f/Applications/Notes.app"}},
        {"app-windows 4 \"Report 1,11\" Draft,12", {"APPWINDOWLIST", "4", "Report 1\x1f" "11\x1d" "Draft\x1f" "12"}},
        {"foreground Mail com.example.mail 301", {"SWITCHMODE", "NONE", "Mail", "com.example.mail", "301"}},
    };
    for (const auto& [line, expected] : cases) {
        sim.command(line);
        EXPECT_EQ(client.readRecord(), expected) << line;
    }
    sim.command("app-icons Mail,/Applications/Mail.app,2");
    const auto read = client.readRecord();
    // Stops the test on a time-out, since the next line dereferences the result.
    ASSERT_TRUE(read);
    const Record& icon = *read;
    ASSERT_EQ(icon.size(), 2u);
    const std::string prefix = "Mail\x1f/Applications/Mail.app\x1f";
    // Searching backwards from position 0 can match only at the very start, which makes rfind a
    // test for a prefix. The 32 Base64 characters compared after it stand for 24 bytes: 8 of
    // signature, 4 of chunk length, 4 of chunk type, and 4 each of width and height.
    ASSERT_EQ(icon[1].rfind(prefix, 0), 0u) << icon[1];
    // Base64 of a PNG: its signature, then the header chunk of a 2 x 2 picture.
    EXPECT_EQ(icon[1].substr(prefix.size(), 32), "iVBORw0KGgoAAAANSUhEUgAAAAIAAAAC");
}

} // namespace
} // namespace pf::test
