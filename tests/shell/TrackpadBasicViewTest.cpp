// The basic UDP pad: finger moves leave as MOVE datagrams to port 9093 of the configured
// host (loopback by default), checked byte for byte by a plain receiver socket; the first
// move of a new touch is measured from where the last one ended.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Classes/shell/TrackpadBasicView.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

// A receiver on 127.0.0.1:9093, read without blocking.
class Receiver final {
public:
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(TrackpadBasicView::kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Receiver() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Every datagram waiting now.
    void drain(std::vector<std::string>& into) {
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) into.emplace_back(buffer, std::size_t(n));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

std::string move(const char* x, const char* y) { return std::string("MOVE\x1E") + x + "\x1E" + y + "\x1E" + "0\x1E"; }

TEST(TrackpadBasicView, MovesGoAsDatagramsFromTheLastPointOn) {
    pf::test::TempHome home;
    pf::Screen::main().reset();
    auto app = std::make_shared<pf::Application>();
    pf::Application::setShared(app);
    {
        Receiver receiver;
        ASSERT_TRUE(receiver.bound());
        EXPECT_EQ(TrackpadBasicView::destination(), "127.0.0.1");
        auto window = std::make_shared<pf::Window>();
        window->makeKeyAndVisible();
        auto pad = std::make_shared<TrackpadBasicView>(pf::Screen::main().bounds());
        window->addSubview(pad);

        pf::InputDriver driver([](pf::TimeInterval) {});
        driver.down({{100, 100}});
        driver.move({{110, 95}});     // the first point is only remembered
        driver.move({{112.5, 95}});
        driver.move({{112.5, 95}});   // no change: nothing
        driver.up();
        driver.down({{50, 50}});
        driver.move({{60, 70}});      // from where the last touch ended
        driver.move({{0, 70}});
        driver.move({{0, 90}});       // along the edge x = 0: a point like any other
        driver.up();

        const std::vector<std::string> expected = {move("2.50", "0.00"), move("-52.50", "-25.00"),
                                                   move("-60.00", "0.00"), move("0.00", "20.00")};
        std::vector<std::string> got;
        EXPECT_TRUE(pf::test::pumpUntil([&] {
            receiver.drain(got);
            return got.size() >= expected.size();
        }));
        EXPECT_EQ(got, expected);
    }
    pf::Application::setShared(nullptr);
}

TEST(TrackpadBasicView, DestinationIsASetting) {
    pf::test::TempHome home;
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setObject("::1", TrackpadBasicView::kDestinationKey);
    EXPECT_EQ(TrackpadBasicView::destination(), "::1");
}

} // namespace
} // namespace trevlin::test
