// Slide numbers from the server's slide changes, with the full presentation remote on screen:
// whatever a record names, the remote pages and asks for no slide past its bound.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/RecordSender.h"
#include "Classes/modules/PresentationKeysViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/TempHome.h"

namespace trevlin::test {
namespace {

constexpr int kMost = PresentationKeysViewController::kMaxSlideCount;

// The slide numbers the handler asks the server for.
class SlideRequests final : public RecordSender {
public:
    void sendData(const std::string& record) override {
        const std::string word = "PRESENTATIONGETSLIDE\x1e";
        const auto at = record.find(word);
        if (at != std::string::npos) slides.push_back(std::stoll(record.substr(at + word.size())));
    }
    void sendRealtimeData(const std::string&) override {}
    std::vector<long long> slides;
};

class SlideNumbersTest : public testing::Test {
protected:
    SlideNumbersTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        window->makeKeyAndVisible();
        handler->setPresentationDelegate(remote);
        handler->setRecordSender(requests);
    }
    ~SlideNumbersTest() override {
        remote->deactivateView();
        remote.reset();
        window.reset();
        pf::Application::setShared(nullptr);
    }
    void slideChange(long long index, long long total) {
        handler->processCommand("PRESENTATIONSWITCHSLIDE\x1e" + std::to_string(index) + "\x1e" + std::to_string(total));
    }

    pf::test::TempHome home;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<CorvaneProtocolHandler> handler = std::make_shared<CorvaneProtocolHandler>();
    std::shared_ptr<SlideRequests> requests = std::make_shared<SlideRequests>();
    std::shared_ptr<PresentationKeysViewController> remote = PresentationKeysViewController::create({}, handler);
};

// A show announced past the bound is paged up to it, and no slide past it is asked for: each
// would stay among the show's requests until it ends.
TEST_F(SlideNumbersTest, NoSlidePastTheBoundIsPagedOrAskedFor) {
    struct Case {
        long long index, total;
        std::string shown;
    };
    const Case cases[] = {
        {1, INT_MAX, "1/" + std::to_string(kMost)},
        {kMost + 1, INT_MAX, std::to_string(kMost) + "/" + std::to_string(kMost)},
        {20001, kMost + 1, std::to_string(kMost) + "/" + std::to_string(kMost)},
        {12, 30, "12/30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.total));
        requests->slides.clear();
        slideChange(c.index, c.total);
        EXPECT_EQ(remote->mainButtonTitle(), c.shown);
        for (const long long n : requests->slides) {
            EXPECT_GE(n, 1);
            EXPECT_LE(n, kMost);
        }
    }
}

// Numbers at the ends of int: the remote's neighbours of such a slide would overflow. They run
// in a child process, where an overflow caught stops only that.
TEST_F(SlideNumbersTest, NumbersAtTheEndsOfIntAreHeldOrDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        long long index, total;
        const char* shown;
    };
    const Case cases[] = {{INT_MAX, 5, "5/5"}, {INT_MIN, 5, "3/5"}, {3, INT_MIN, "3/5"}, {-1, -1, "3/5"}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                slideChange(3, 5);
                slideChange(c.index, c.total);
                std::exit(remote->mainButtonTitle() == c.shown ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.index << " of " << c.total;
    }
}

} // namespace
} // namespace trevlin::test
