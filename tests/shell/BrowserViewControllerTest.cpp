// The server browser screen against the test network's DNS-SD, with a service type of each
// test's own so that other tests' services stay out of its list, and a manual clock for its
// one-second timers.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Classes/shell/BrowserViewController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dnssd/DnsSdRegistration.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Application.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "tests/support/RunUntil.h"

namespace trevlin::test {
namespace {

using pf::test::pumpUntil;

// Tests run side by side in processes of their own.
const std::string kType = "_tb" + std::to_string(::getpid() % 1000000) + "._tcp";
constexpr const char* kPlaceholder = "Searching for services";

// Adds the process id, so services announced by test processes running side by side do not share a
// name on the network.
std::string named(const std::string& what) { return what + "-" + std::to_string(::getpid()); }

// Turns each callback into a line of text in the order of arrival, so a test can compare a whole
// sequence with a list of strings.
class RecordingBrowserDelegate final : public BrowserViewControllerDelegate {
public:
    void browserViewControllerDidSelectServer() override { events.push_back("select"); }
    void browserViewControllerAttemptingResolve() override { events.push_back("attempt"); }
    // The quotes keep an empty reason visible: it is recorded as not resolved ''.
    void browserViewControllerDidNotResolve(const std::string& reason) override {
        events.push_back("not resolved '" + reason + "'");
    }
    // The same callback serves both outcomes: a service means that it was resolved, nullopt that
    // the user cancelled.
    void browserViewController(BrowserViewController&, const std::optional<pf::DnsSdResolvedService>& r) override {
        events.push_back(r ? "resolved " + r->service.name + ":" + std::to_string(r->port) : "cancelled");
    }
    void didFindService(const pf::DnsSdService& service, bool) override { events.push_back("found " + service.name); }
    // Looks for the exact text anywhere in the record; tests that care about order compare events
    // itself.
    bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    std::vector<std::string> events;
};

class BrowserViewControllerTest : public testing::Test {
protected:
    // The screen and the shared application are process-wide, so they are set up before the window
    // is shown. The delegate is attached before the search type is set so that it misses no event.
    // Tests that need the network still call startSearching() themselves.
    BrowserViewControllerTest() {
        pf::Screen::main().reset();
        pf::Application::setShared(app);
        browser->setDelegate(delegate);
        browser->searchForServicesOfType(kType, "local");
        window->makeKeyAndVisible();
        window->setRootViewController(browser);
        pf::Application::shared().updateDisplay();
    }
    // The window holds the browser as its root controller, so it is released first. Both go while
    // the shared application is still set.
    ~BrowserViewControllerTest() override {
        window.reset();
        browser.reset();
        pf::Application::setShared(nullptr);
    }
    void SetUp() override {
        // Skipping here leaves out only the test body; the fixture's constructor and destructor
        // still run. The variable just has to exist, its value is not looked at.
        if (std::getenv("TREVLIN_TESTNET") == nullptr) GTEST_SKIP() << "needs the test network's avahi-daemon";
    }

    // Announces a service and pumps the run loop until the registration has been answered. An
    // error ends the wait too, and then shows up as a name missing from the list. Tests keep the
    // returned object, whose stop() withdraws the service.
    std::shared_ptr<pf::DnsSdRegistration> advertise(const std::string& name, std::uint16_t port = 1) {
        bool done = false;
        auto ad = pf::DnsSdRegistration::start(name, kType, "local.", port, {},
                                               {[&](const std::string&, const std::string&) { done = true; },
                                                [&](const pf::Error&) { done = true; }},
                                               pf::RunLoop::main());
        EXPECT_TRUE(pumpUntil([&] { return done; })) << name;
        return ad;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : browser->getServices()) out.push_back(s.name);
        return out;
    }
    // The display is updated first so that the table has laid out its cells after the latest
    // change. The result can be null, which callers check where they depend on it.
    std::shared_ptr<pf::TableViewCell> row(int index) {
        pf::Application::shared().updateDisplay();
        return browser->tableView()->cellForRowAtIndexPath({0, index});
    }

    // The driver is built from this clock, so the clock must be declared before it.
    pf::ManualClock clock;
    std::shared_ptr<pf::Application> app = std::make_shared<pf::Application>();
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>();
    std::shared_ptr<BrowserViewController> browser = BrowserViewController::create("Computers", false, true);
    std::shared_ptr<RecordingBrowserDelegate> delegate = std::make_shared<RecordingBrowserDelegate>();
    pf::InputDriver driver{pf::InputDriver::manualClock(clock)};
};

TEST_F(BrowserViewControllerTest, ThePlaceholderShowsAfterOneSecondAndCannotBePicked) {
    browser->setSearchingForServicesString(std::string(kPlaceholder));
    EXPECT_EQ(browser->tableView()->numberOfRowsInSection(0), 0) << "no row before a second has passed";
    // Advances the manual clock, so the timer fires without the test waiting in real time.
    driver.wait(BrowserViewController::kInitialWait);
    ASSERT_EQ(browser->tableView()->numberOfRowsInSection(0), 1);
    const auto cell = row(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), kPlaceholder);
    EXPECT_EQ(cell->textLabel()->textColor(), pf::Color::white(0.5, 0.5));

    // The press itself succeeds because the text is on screen; what must not follow is a selection
    // or a delegate event.
    EXPECT_TRUE(driver.press(kPlaceholder));
    EXPECT_FALSE(browser->tableView()->indexPathForSelectedRow());
    // The streamed text is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(delegate->events.empty()) << delegate->events.front();

    browser->setSearchingForServicesString(std::nullopt);
    EXPECT_EQ(browser->tableView()->numberOfRowsInSection(0), 0);
}

TEST_F(BrowserViewControllerTest, ListsWhatTheNetworkAnnouncesSortedWithoutItsOwnService) {
    const std::string alpha = named("Alpha"), beta = named("beta"), own = named("own");
    browser->setOwnName(own);
    ASSERT_TRUE(browser->startSearching());
    auto ownAd = advertise(own);
    auto betaAd = advertise(beta);
    auto alphaAd = advertise(alpha);
    // The count is awaited before the order, because services arrive one by one from the network.
    // Two is right although three are announced, since the own service is left out.
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 2; })) << names().size();
    ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{alpha, beta}; })) << "case-insensitive order";
    EXPECT_TRUE(delegate->saw("found " + alpha));
    EXPECT_TRUE(delegate->saw("found " + beta));
    EXPECT_FALSE(delegate->saw("found " + own));
    ASSERT_TRUE(row(1));
    EXPECT_EQ(row(1)->textLabel()->text(), beta);

    // Another own name: the old own service comes back at the end, the new one leaves.
    browser->setOwnName(alpha);
    // Changing the own name edits the list at once, without pumping: own is appended, alpha is
    // removed, and nothing is sorted again.
    EXPECT_EQ(names(), (std::vector<std::string>{beta, own}));
    browser->setOwnName(std::nullopt);
    // With no own name alpha returns too, again at the end, so the list is out of order for now.
    EXPECT_EQ(names(), (std::vector<std::string>{beta, own, alpha}));

    betaAd->stop();
    // The next change from the network sorts the list again: beta leaves, and own, alpha becomes
    // alpha, own.
    ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{alpha, own}; }));
    EXPECT_EQ(browser->tableView()->numberOfRowsInSection(0), 2);
}

TEST_F(BrowserViewControllerTest, APickedRowResolvesAndASlowResolveShowsASpinner) {
    const std::string first = named("first"), second = named("second");
    // The ports differ so that the resolved events, which include the port, tell the two services
    // apart.
    auto firstAd = advertise(first, 7001);
    auto secondAd = advertise(second, 7002);
    // The checked name is the screen's own copy.
    browser->setSelectedServiceName(std::string(second));
    ASSERT_TRUE(browser->startSearching());
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 2; }));
    EXPECT_EQ(row(0)->accessoryType(), pf::TableViewCellAccessoryType::None);
    EXPECT_EQ(row(1)->accessoryType(), pf::TableViewCellAccessoryType::Checkmark);

    // Tapped, and a second passes before the answer: the row spins.
    delegate->events.clear();
    ASSERT_TRUE(driver.press(first));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"select", "attempt"}));
    driver.wait(BrowserViewController::kSpinnerDelay);
    EXPECT_TRUE(browser->needsActivityIndicator());
    auto spinner = std::dynamic_pointer_cast<pf::ActivityIndicatorView>(row(0)->accessoryView());
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());

    // Another row while the first resolves: only the second is reported.
    delegate->events.clear();
    ASSERT_TRUE(driver.press(second));
    // Picking another row clears the indicator at once; the new resolve has to earn its own
    // spinner through a full delay.
    EXPECT_FALSE(browser->needsActivityIndicator());
    ASSERT_TRUE(pumpUntil([&] { return delegate->saw("resolved " + second + ":7002"); }));
    // The first resolve was abandoned by the second press, so its answer must not reach the
    // delegate.
    EXPECT_FALSE(delegate->saw("resolved " + first + ":7001"));
    EXPECT_FALSE(browser->currentResolve());

    // A resolve answered within the second never spins.
    driver.wait(BrowserViewController::kSpinnerDelay);
    EXPECT_FALSE(browser->needsActivityIndicator());
    EXPECT_FALSE(row(1)->accessoryView());
}

TEST_F(BrowserViewControllerTest, AFailedResolveIsReportedAndTheListStays) {
    const std::string here = named("here");
    auto ad = advertise(here);
    ASSERT_TRUE(browser->startSearching());
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 1; }));
    // Nobody announces this name, so only the timeout of two seconds can end the resolve.
    browser->resolveService({named("nowhere"), kType, "local"}, 2.0);
    // The attempt is reported from within the call, before the run loop is pumped.
    EXPECT_EQ(delegate->events.back(), "attempt");
    driver.wait(2.0);
    // A timeout carries no text of its own, hence the empty reason.
    EXPECT_EQ(delegate->events.back(), "not resolved ''");
    EXPECT_FALSE(browser->currentResolve());
    EXPECT_EQ(names(), std::vector<std::string>{here});
}

TEST_F(BrowserViewControllerTest, CancelHandsBackNothing) {
    const auto cancel = browser->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(cancel);
    cancel->press();
    // No search was started, so the nullopt handed back by the cancel button is the only event.
    EXPECT_EQ(delegate->events, std::vector<std::string>{"cancelled"});
}

} // namespace
} // namespace trevlin::test
