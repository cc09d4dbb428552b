// The shipped trevlin program offering a picture from the computer's clipboard: the card
// shows it with its question, and only OK puts it in the photo library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/storage/FileUtil.h"
#include "tests/apps/PipedApp.h"
#include "tests/support/DesktopSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestImages.h"

namespace {

namespace fs = std::filesystem;
using pf::test::DesktopSim;

// The pictures saved in `folder` under the library's names.
std::vector<std::string> savedPictures(const std::string& folder) {
    std::vector<std::string> found;
    // With the error code passed in, a folder that does not exist gives an empty list instead of
    // an exception, so this can be called before anything has been saved.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: "IMG_1.png" counts, "my_IMG_1.png" and "IMG_1.tmp" do not.
        if (name.rfind("IMG_", 0) == 0 && entry.path().extension() == ".png") found.push_back(entry.path().string());
    }
    return found;
}

TEST(TrevlinClipboardPictureTest, TheCardOffersThePictureAndOnlyOKSavesIt) {
    struct Case {
        const char* button;
        bool saved;
    };
    const Case cases[] = {{"OK", true}, {"Cancel", false}};
    const std::string question = trevlin::CorvaneProtocolHandler::kImageAlertMessage;
    constexpr pf::Pixel kTeal{0, 128, 128, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        pf::test::TempHome home;
        pf::test::writePng(home.path(), "picture.png", *pf::test::solidImage(8, 6, kTeal));
        // The computer copies a picture: its file block first, then the clipboard's list.
        const std::string simScript = home.path() + "/clip.sim";
        // The script must be complete on disk before the simulator is given its path: the
        // temporary stream closes at the end of this statement. Its first line holds the picture
        // back until a client has logged in. The last literal is split after \x1F because the "c"
        // of "clip.png" is a hex digit and would otherwise be read as part of the escape.
        std::ofstream(simScript) << "wait -t 30 CONNECT ...\n"
                                 << "file-from clip.png " << DesktopSim::quote(home.path() + "/picture.png") << "\n"
                                 << "send CLIPBOARDUPDATE " << DesktopSim::quote("IMAGE\x1F" "clip.png") << "\n";
        DesktopSim::Options options;
        options.scriptPath = simScript;
        DesktopSim sim(options);

        // The app gets a subfolder as its home, which keeps the source picture and the simulator's
        // script out of the folders it works in.
        const std::string appHome = home.path() + "/app";
        fs::create_directories(appHome);
        const std::string pictures = appHome + "/Pictures";
        pf::test::PipedApp app(appHome, {"--server", "127.0.0.1:" + std::to_string(sim.tcpPort())});
        // Waiting for the button's label holds the script until the card is up, so the question is
        // looked up and the button pressed on a card that exists. The dump after the press records
        // what the screen shows then, which the checks on the output below depend on.
        app.send("await connection connected\n"
                 "await label " + std::string(c.button) + "\n"
                 "find text " + question + "\n"
                 "press " + c.button + "\n"
                 "dump\n"
                 "type x\n");
        // The key shows the app went past the answer; only then may it quit.
        EXPECT_TRUE(sim.waitFor({"KEY", "120", "x", ""}));
        // Saving may finish after the key has been sent, so the OK case waits for the file before
        // quitting. Cancel has no event to wait for; its check is the count taken after the app
        // has ended.
        if (c.saved) {
            EXPECT_TRUE(pf::test::pumpUntil([&] { return !savedPictures(pictures).empty(); }));
        }
        const auto [out, status] = app.quit();
        EXPECT_EQ(status, 0) << out;
        const auto pressed = out.find("> press " + std::string(c.button));
        EXPECT_NE(pressed, std::string::npos) << out;
        const std::string shown = "text=\"" + question + "\"";
        // The echoed press splits the output in two: rfind looks from there towards the start,
        // find in the next check from there to the end. The question must turn up in the first
        // part and be absent from the second.
        EXPECT_NE(out.rfind(shown, pressed), std::string::npos) << "the card shows the question\n" << out;
        EXPECT_EQ(out.find(shown, pressed), std::string::npos) << "the card is gone once answered\n" << out;

        const auto saved = savedPictures(pictures);
        EXPECT_EQ(saved.size(), c.saved ? 1u : 0u);
        // Only a case with exactly one saved file goes on, since saved[0] would be out of range on
        // an empty list.
        if (!c.saved || saved.size() != 1) continue;
        const auto bytes = pf::FileUtil::readFile(saved[0]);
        const auto image = bytes ? pf::Image::fromData(*bytes) : nullptr;
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 8);
        // Pixel (4, 3) lies well inside the 8 by 6 picture, so an equal colour shows that the
        // content arrived and not just a file of the right width.
        EXPECT_EQ(image->pixelAt(4, 3), kTeal);
    }
}

} // namespace
