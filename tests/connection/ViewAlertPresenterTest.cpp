// The Client's alerts on the view layer: the connection alert, its answers and the support
// alert, shown and answered through the UI layer's own alert and input driver.

#include <gtest/gtest.h>

#include "Classes/connection/ViewAlertPresenter.h"
#include "platform/device/UrlOpener.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "tests/connection/ClientFixture.h"
#include "tests/connection/TestServer.h"

namespace trevlin::test {
namespace {

using Strings = std::vector<std::string>;

// Titles are collected in the alert's own index order, so a comparison pins each button's position
// as well as its text.
Strings buttonsOf(const pf::AlertView& alert) {
    Strings titles;
    for (int i = 0; i < alert.numberOfButtons(); ++i) titles.push_back(alert.buttonTitleAtIndex(i));
    return titles;
}

// A Client with the app's own presenter and URL opener, on a fresh application.
class ViewAlertTest : public ClientFixture {
protected:
    // Each test gets a new shared application, so an alert left up by one test is not counted in
    // the next.
    ViewAlertTest() { pf::Application::setShared(std::make_shared<pf::Application>()); }
    // The client goes first: whatever its destruction does still finds a shared application in
    // place.
    ~ViewAlertTest() override {
        client.reset();
        pf::Application::setShared(nullptr);
    }

    // Static, so the captureless lambdas given to waitFor can call it.
    static const std::vector<std::shared_ptr<pf::AlertView>>& alerts() {
        return pf::Application::shared().visibleAlerts();
    }

    // Connects to a loopback port nobody listens on and waits for the alert.
    void refusedConnection() {
        std::uint16_t closedPort;
        {
            // The server lives only for this block: it supplies a real port number and, once
            // destroyed, leaves that port without its listener.
            TestServer gone;
            closedPort = gone.port();
        }
        useFixedAddress(closedPort);
        // Only the device identity is set here. The other members keep their defaults, which is
        // how the client comes to use the app's own presenter and URL opener.
        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{kDeviceId, kDeviceName, "17.0"}; };
        client = Client::create(std::move(env));
        client->setDelegate(delegate);
        client->setProtocolHandler(handler);
        client->connectToServer();
        // A fatal failure here returns from this helper only, not from the calling test, so
        // callers check the alert again before relying on it.
        ASSERT_TRUE(waitFor([] { return !alerts().empty(); }));
    }

    // The driver runs on the fixture's manual clock, the same one the tests advance between
    // connection attempts.
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

TEST_F(ViewAlertTest, ARefusedConnectionAsksForHelpOnScreen) {
    refusedConnection();
    ASSERT_EQ(alerts().size(), 1u);
    const auto& alert = *alerts().front();
    EXPECT_EQ(alert.title(), "Connection Refused");
    EXPECT_EQ(alert.message(), "Unable to connect to server. Would you like help troubleshooting?");
    EXPECT_EQ(buttonsOf(alert), (Strings{"No", "Yes"}));
    EXPECT_EQ(alert.cancelButtonIndex(), 0);
}

struct AnswerCase {
    // Used as the suffix of the generated test's name, so it has to be unique and made of
    // characters gtest accepts there.
    const char* name;
    const char* button;
    bool opensTroubleshooting;
    bool showsSupport;
};

class ViewAlertAnswerTest : public ViewAlertTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ViewAlertAnswerTest, TheAnswerOpensHelpOrShowsSupport) {
    const auto& c = GetParam();
    refusedConnection();
    // The opener is shared by the whole process and may already hold URLs from an earlier case, so
    // the answer is judged by what it adds to this copy.
    const auto openedBefore = pf::UrlOpener::shared().openedURLs();

    ASSERT_TRUE(driver.answerAlert(c.button));

    const auto opened = pf::UrlOpener::shared().openedURLs();
    if (c.opensTroubleshooting) {
        ASSERT_EQ(opened.size(), openedBefore.size() + 1);
        EXPECT_EQ(opened.back(), "https://www.halvenworks.com/troubleshooting.html");
    } else {
        EXPECT_EQ(opened, openedBefore);
    }
    if (c.showsSupport) {
        // Exactly one alert means the connection alert has left the list by the time the support
        // alert is in it.
        ASSERT_EQ(alerts().size(), 1u);
        const auto& support = *alerts().front();
        EXPECT_EQ(support.title(), "Support");
        EXPECT_EQ(support.message(),
                  "If you continue to have trouble, please contact our support team by visiting our website: "
                  "https://www.halvenworks.com/");
        EXPECT_EQ(buttonsOf(support), Strings{"OK"});
        EXPECT_EQ(support.tag(), 99);
        EXPECT_TRUE(driver.answerAlert("OK"));
    }
    // Holds on both paths: "Yes" shows no further alert, and after "No" the support alert has been
    // answered with "OK" above.
    EXPECT_TRUE(alerts().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, ViewAlertAnswerTest,
                         testing::Values(AnswerCase{"No", "No", false, true}, AnswerCase{"Yes", "Yes", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewAlertTest, ASecondConnectionAlertIsNotShownWhileOneIsUp) {
    refusedConnection();
    // The manual clock does not move by itself, so the test has to step past the block time-out
    // before it connects again.
    clock.advance(Client::kConnectionBlockTimeout + 0.1);
    client->connectToServer();  // refused again
    // The wait is on the delegate's statuses because the first alert is still up and would satisfy
    // a wait for an alert at once. Each refused attempt adds 2 and then 0, so two pairs mean the
    // second refusal has been handled.
    ASSERT_TRUE(waitFor([&] { return delegate->connectionStatus == std::vector<int>{2, 0, 2, 0}; }));
    ASSERT_EQ(alerts().size(), 1u);

    // Once answered, the next one shows.
    ASSERT_TRUE(driver.answerAlert("Yes"));
    clock.advance(Client::kConnectionBlockTimeout + 0.1);
    client->connectToServer();
    // Answering "Yes" emptied the list, so an alert seen here can only come from the third
    // attempt.
    ASSERT_TRUE(waitFor([] { return !alerts().empty(); }));
    EXPECT_EQ(alerts().front()->title(), "Connection Refused");
}

TEST_F(ViewAlertTest, ButtonsAnswerWithTheRequestsIndexAndADismissAnswersNothing) {
    auto presenter = std::make_shared<ViewAlertPresenter>();
    std::vector<int> answers;
    // The 2 is the cancel button's index in the request and the 7 is the tag. The view shows C, A,
    // B, which are request indexes 2, 0, 1, so pressing "B" at shown position 2 has to be answered
    // with 1.
    presenter->present({"Pick", "One", {"A", "B", "C"}, 2, 7}, [&](int i) { answers.push_back(i); });
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(buttonsOf(*alerts().front()), (Strings{"C", "A", "B"}));  // the cancel button comes first
    EXPECT_EQ(alerts().front()->tag(), 7);
    ASSERT_TRUE(driver.answerAlert("B"));
    EXPECT_EQ(answers, std::vector<int>{1});

    const auto second = presenter->present({"Gone", "", {"OK"}, 0, 0}, [&](int i) { answers.push_back(i); });
    presenter->dismiss(second);
    presenter->dismiss(second);  // already gone
    EXPECT_TRUE(alerts().empty());
    // A dismiss that called the handler would have added another entry after the 1.
    EXPECT_EQ(answers, std::vector<int>{1});
}

} // namespace
} // namespace trevlin::test
