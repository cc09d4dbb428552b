// Clipboard records from the desktop simulator through a logged-in Client to its protocol
// handler, on loopback, and the phone's clipboard going back.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/image/Image.h"
#include "platform/device/Pasteboard.h"
#include "platform/device/UrlOpener.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Window.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/ClipboardFakes.h"
#include "tests/connection/TestServer.h"

// The allocator can be watched only where a sanitizer provides it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TREVLIN_WATCHED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TREVLIN_WATCHED_ALLOCATOR 1
#endif
#ifdef TREVLIN_WATCHED_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace trevlin::test {
namespace {

using pf::test::DesktopSim;

std::string item(std::string_view kind, std::string_view value) {
    return std::string(kind) + RecordFormat::kListFieldSeparator + std::string(value);
}

#ifdef TREVLIN_WATCHED_ALLOCATOR
// The largest block allocated, on any thread, while watching.
std::atomic<bool> watchingAllocations{false};
std::atomic<std::size_t> largestAllocation{0};

void noteAllocation(const volatile void*, std::size_t size) {
    if (!watchingAllocations.load(std::memory_order_relaxed)) return;
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
void noteFree(const volatile void*) {}
#endif

class ClipboardEndToEndTest : public ClientFixture {
protected:
    ClipboardEndToEndTest() {
        pf::Application::setShared(std::make_shared<pf::Application>());
        window->makeKeyAndVisible();
    }
    ~ClipboardEndToEndTest() override {
        window.reset();
        pf::Application::setShared(nullptr);
    }

    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

TEST_F(ClipboardEndToEndTest, DesktopClipboardReachesThePhoneAndThePhoneClipboardGoesBack) {
    DesktopSim sim;
    useFixedAddress(sim.tcpPort());
    makeClient();
    const auto corvane = std::make_shared<CorvaneProtocolHandler>();
    std::vector<std::shared_ptr<FakeImageAlert>> cards;
    corvane->setClient(client);
    corvane->setImageAlertFactory([&] {
        cards.push_back(std::make_shared<FakeImageAlert>());
        return cards.back();
    });
    client->setProtocolHandler(corvane);
    client->connectToServer();
    ASSERT_TRUE(waitLoggedIn());

    corvane->setClipboardOptionOn(true, true);
    ASSERT_TRUE(simReceived(sim, {"SETOPTION", "CLIPBOARDSYNC", "1"}));

    // A picture: its file block first, then the record naming it.
    std::vector<std::uint8_t> rgba(std::size_t(9 * 5 * 4), 0x80);
    const pf::Data png = pf::Image::create(9, 5, 1.0, std::move(rgba))->pngData();
    sim.sendFile("clip.png", std::string(png.begin(), png.end()));
    sim.send({"CLIPBOARDUPDATE", item("IMAGE", "clip.png")});
    ASSERT_TRUE(pumpUntil([&] { return !cards.empty(); }));
    ASSERT_TRUE(cards.front()->image);
    EXPECT_EQ(cards.front()->image->pixelWidth(), 9);
    EXPECT_EQ(cards.front()->title, CorvaneProtocolHandler::kImageAlertMessage);
    EXPECT_FALSE(client->getLocalfile("clip.png", false));  // taken from the temporary folder
    ASSERT_TRUE(pf::Pasteboard::generalPasteboard()->imageData());
    cards.front()->close(false);

    // A web address, offered and opened.
    sim.send({"CLIPBOARDUPDATE", item("TEXT", "www.example.com/path")});
    ASSERT_TRUE(pumpUntil([] { return !pf::Application::shared().visibleAlerts().empty(); }));
    EXPECT_EQ(pf::Application::shared().visibleAlerts().front()->title(), "Clipboard URL");
    EXPECT_EQ(pf::Pasteboard::generalPasteboard()->string(), "www.example.com/path");
    const std::size_t before = pf::UrlOpener::shared().openedURLs().size();
    ASSERT_TRUE(driver.answerAlert("Yes"));
    const auto opened = pf::UrlOpener::shared().openedURLs();
    ASSERT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.back(), "http://www.example.com/path");

    // A name that would leave the temporary folder is never read.
    sim.send({"CLIPBOARDUPDATE", item("IMAGE", "../clip.png")});
    sim.send({"CLIPBOARDUPDATE", item("TEXT", "plain words")});
    ASSERT_TRUE(pumpUntil([] { return pf::Pasteboard::generalPasteboard()->string() == "plain words"; }));
    EXPECT_EQ(cards.size(), 1u);

    // The phone's clipboard to the desktop.
    pf::Pasteboard::generalPasteboard()->setString("from the phone");
    corvane->sendClipboardChange2();
    EXPECT_TRUE(simReceived(sim, {"CLIPBOARDUPDATE", item("TEXT", "from the phone")}));
}

// A clipboard of megabytes of short lines from a server, with alerts on: telling what kind of
// text it is costs no block larger than a few copies of the record, however many lines it has.
TEST_F(ClipboardEndToEndTest, AClipboardOfManyLinesCostsNoMoreThanCopiesOfItsText) {
#ifndef TREVLIN_WATCHED_ALLOCATOR
    GTEST_SKIP() << "the allocator is watched only under a sanitizer";
#else
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    ASSERT_TRUE(hooked);
    TestServer server;
    useFixedAddress(server.port());
    makeClient();
    const auto corvane = std::make_shared<CorvaneProtocolHandler>();
    corvane->setClient(client);
    client->setProtocolHandler(corvane);
    client->connectToServer();
    ASSERT_TRUE(pumpUntil([&] { return server.accept(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(pumpUntil([&] { return server.readRecord(std::chrono::milliseconds(0)).has_value(); }));
    server.write("CONNECTED\x1eYES\x1eMAC\x1eMac\x04");
    ASSERT_TRUE(waitLoggedIn());
    corvane->setClipboardOptionOn(true, true);

    std::string lines;
    while (lines.size() < (8u << 20)) lines += "1\n";
    lines += "end";
    const std::string record = "CLIPBOARDUPDATE\x1e" + item("TEXT", lines) + "\x04";
    largestAllocation = 0;
    watchingAllocations = true;
    // More than the socket holds: written while the app reads.
    std::thread writer([&] { server.write(record); });
    const bool applied = pumpUntil([&] {
        const auto text = pf::Pasteboard::generalPasteboard()->string();
        return text && text->size() == lines.size();
    });
    watchingAllocations = false;
    writer.join();
    ASSERT_TRUE(applied);
    EXPECT_LT(largestAllocation.load(), 4 * record.size()) << "one block of many times the record";
    EXPECT_TRUE(client->isConnected());
#endif
}

} // namespace
} // namespace trevlin::test
