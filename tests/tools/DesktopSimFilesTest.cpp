// The simulator's folder tree as an independent client reads it: the byte formats of the
// folder path, the list (items 0x1D, sub-fields 0x1F), the icon's file block and its
// details, on both systems, and nothing at all from a simulator without a tree.
#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"
#include "tests/tools/LoopbackClient.h"

namespace pf::test {
namespace {

using Record = std::vector<std::string>;

// One request and the single record that must answer it, both as lists of fields.
struct Exchange {
    Record request;
    Record answer;
};

TEST(DesktopSimFilesTest, AnswersFolderListAndIconRequestsInTheServersFormats) {
    struct Case {
        const char* os;
        std::vector<std::string> tree;
        std::vector<Exchange> exchanges;
    };
    // The expected numbers follow the order in which nodes are made, parents included: /Users is
    // 1, /Users/ann 2 and b.txt 3, hence icon-3.png and 1700000003. The literals are split after
    // \x1f because a hex escape swallows following hex digits, including the D of DIRECTORY.
    // Sorting by name ignores case: descending gives Calc.app, b.txt, a.mp3, where plain byte
    // order would put Calc.app last.
    const Case cases[] = {
        {"MAC",
         {"tree-dir /Users/ann", "tree-file /Users/ann/b.txt 10", "tree-file /Users/ann/a.mp3 2048 3:00",
          "tree-app /Users/ann/Calc.app", "tree-alias %DOCUMENTS% /Users/ann"},
         {
             {{"GETFOLDERPATH", "/Users/ann/"}, {"FOLDERPATH", "/Users/ann"}},
             {{"GETFOLDERPATH", "%DOCUMENTS%"}, {"FOLDERPATH", "/Users/ann"}},
             {{"GETFOLDERPATH", "/nowhere"}, {"FOLDERPATH", ""}},
             {{"GETFILESFORPATH", "", "NAME", "ASC"}, {"FILELIST", "", "Macintosh HD\x1f/\x1f\x1f" "1700000000\x1f" "DIRECTORY"}},
             {{"GETFILESFORPATH", "/Users/ann", "NAME", "DESC"},
              {"FILELIST", "/Users/ann",
               "Calc.app\x1f/Users/ann/Calc.app\x1ficon-5.png\x1f" "1700000005\x1f" "APPLICATION\x1d"
               "b.txt\x1f/Users/ann/b.txt\x1ficon-3.png\x1f" "1700000003\x1f" "FILE\x1d"
               "a.mp3\x1f/Users/ann/a.mp3\x1ficon-4.png\x1f" "1700000004\x1f" "FILE"}},
             {{"GETFILESFORPATH", "/Users/ann", "DATE", "ASC"},
              {"FILELIST", "/Users/ann",
               "b.txt\x1f/Users/ann/b.txt\x1ficon-3.png\x1f" "1700000003\x1f" "FILE\x1d"
               "a.mp3\x1f/Users/ann/a.mp3\x1ficon-4.png\x1f" "1700000004\x1f" "FILE\x1d"
               "Calc.app\x1f/Users/ann/Calc.app\x1ficon-5.png\x1f" "1700000005\x1f" "APPLICATION"}},
             {{"GETFILESFORPATH", "/nowhere", "NAME", "ASC"}, {"FILELIST", "/nowhere", ""}},
         }},
        {"WIN",
         {"tree-dir C:\\\\Users", "tree-file C:\\\\Users\\\\x.doc 5", "tree-dir D:\\\\"},
         {
             {{"GETFOLDERPATH", "C:\\Users"}, {"FOLDERPATH", "C:\\Users"}},
             {{"GETFILESFORPATH", "", "NAME", "ASC"},
              {"FILELIST", "", "C:\x1f" "C:\x1f\x1f" "1700000001\x1f" "DIRECTORY\x1d" "D:\x1f" "D:\x1f\x1f" "1700000004\x1f" "DIRECTORY"}},
             {{"GETFILESFORPATH", "C:\\Users", "NAME", "ASC"},
              {"FILELIST", "C:\\Users", "x.doc\x1f" "C:\\Users\\x.doc\x1f" "icon-3.png\x1f" "1700000003\x1f" "FILE"}},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os);
        DesktopSim::Options options;
        options.os = c.os;
        DesktopSim sim(options);
        // Backslashes are escaped twice in the Windows trees, once for C++ and once for the
        // control language, so four in the source make one in the path.
        for (const auto& line : c.tree) sim.command(line);
        LoopbackClient client(sim.tcpPort());
        // The exchanges share one connection, so an unexpected extra answer would show up as a
        // mismatch in the next exchange.
        for (const auto& exchange : c.exchanges) {
            client.sendRecord(exchange.request);
            EXPECT_EQ(client.readRecord(), exchange.answer) << exchange.request[0] << " " << exchange.request[1];
        }
    }
}

TEST(DesktopSimFilesTest, AnIconComesAsAPngFileBlockFollowedByItsDetails) {
    DesktopSim sim;
    sim.command("tree-file /Users/ann/a.mp3 2048 3:00");
    LoopbackClient client(sim.tcpPort());
    // The wrong name goes first on the same connection: any answer to it would arrive ahead of the
    // block read below.
    client.sendRecord({"GETICONFORPATH", "/Users/ann/a.mp3", "icon-wrong.png"});
    client.sendRecord({"GETICONFORPATH", "/Users/ann/a.mp3", "icon-3.png"});
    const auto header = client.readThrough("$$FILESTART$$");
    ASSERT_TRUE(header) << "the wrong name gets no answer; the right one its icon";
    // The 23 characters are the 12 of $$FILEINFO$$, the 10 of icon-3.png and the separator.
    EXPECT_EQ(header->substr(0, 23), "$$FILEINFO$$icon-3.png\x1e");
    const auto png = client.readThrough("$$FILEEND$$");
    ASSERT_TRUE(png);
    // These eight bytes are the PNG signature.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The size field lies between the 23-character start and the 13 characters of $$FILESTART$$.
    // It must equal the bytes read less the 11 of $$FILEEND$$, which readThrough includes.
    EXPECT_EQ(std::to_string(png->size() - 11), header->substr(23, header->size() - 23 - 13));
    EXPECT_EQ(client.readRecord(), (Record{"FILEDETAILS", "icon-3.png", "/Users/ann", "2048", "3:00"}));
}

TEST(DesktopSimFilesTest, WithoutATreeFileRequestsGoUnanswered) {
    DesktopSim sim;
    LoopbackClient client(sim.tcpPort());
    client.sendRecord({"GETFOLDERPATH", ""});
    // PING is sent behind the folder request on the same connection, so once it has been received
    // the request has had its turn. The MESSAGE sent afterwards must then be the first record the
    // client reads.
    client.sendRecord({"PING"});
    ASSERT_TRUE(sim.waitFor({"PING"}));
    sim.send({"MESSAGE", "only this"});
    EXPECT_EQ(client.readRecord(), (Record{"MESSAGE", "only this"}));
}

} // namespace
} // namespace pf::test
