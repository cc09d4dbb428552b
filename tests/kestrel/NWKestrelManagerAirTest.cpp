// The manager with a simulated Kestrel pen over the test's air: its application records (each
// read and write form names the record "<team>.<bundle>", the operations wait their turn on
// the pen, an erased record is gone), and its forwards to the engine and the pen. The manager
// is one a process, so each body runs in a child of this test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "NWKestrelManager/NWKestrelManager.h"
#include "platform/bluetooth/AirBluetooth.h"
#include "platform/device/Bundle.h"
#include "platform/storage/Directories.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunCommand.h"
#include "tests/support/RunUntil.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace kestrel {
namespace {

// Runs the manager against a simulated pen, each scenario in its own copy of this test binary. The
// outer tests at the end start that copy with this variable set and a filter naming one child
// test; without the variable the child tests skip themselves. A child leaves a file named ran in
// its home as its last step, and the parent checks for it. Inside a child, completions fill
// Outcome objects that the test polls, and the simulator's command log shows what reached the pen.
constexpr const char* kChildMarker = "KESTREL_MANAGER_AIR_CHILD";

// The result of one read or write, shared by the test and the completion that fills it. Until done
// is true, an empty error means no answer yet, not success.
struct Outcome {
    bool done = false;  // main thread
    std::optional<pf::Data> data;
    std::optional<pf::Error> error;
};

using OutcomePtr = std::shared_ptr<Outcome>;

NWKestrelManager::DataWriteCompletion writeInto(const OutcomePtr& outcome) {
    // The completion holds its own shared_ptr, so an answer that comes after the test has stopped
    // waiting still writes into a live object.
    return [outcome](std::optional<pf::Error> error) {
        outcome->error = error;
        // Set last, so whoever sees done also finds the fields above filled.
        outcome->done = true;
    };
}

NWKestrelManager::DataReadCompletion readInto(const OutcomePtr& outcome) {
    return [outcome](std::optional<pf::Data> data, std::optional<pf::Error> error) {
        outcome->data = data;
        outcome->error = error;
        outcome->done = true;
    };
}

// The 60 seconds are for the whole batch, not for each operation; false means that at least one
// completion has not run.
bool allDone(const std::vector<OutcomePtr>& outcomes) {
    return pf::test::pumpUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done; }); }, 60s);
}

// Compares the address reported by the radio peripheral and passes over records without one. Null
// only means the pen is not listed at this moment, so callers that expect it poll.
std::shared_ptr<NWPeripheral> discovered(NWKestrelManager& kit, const std::string& address) {
    for (const auto& p : kit.arrayOfDiscoveredPeripherals())
        if (p->parentPeripheral() && p->parentPeripheral()->identifier() == address) return p;
    return nullptr;
}

// Counts whole lines that match exactly, so the same command with other arguments does not count.
std::size_t ranCount(pf::test::PenSim& sim, const std::string& line) {
    const auto ran = sim.command("commands");
    return static_cast<std::size_t>(std::count(ran.begin(), ran.end(), line));
}

// A command may reach the pen after the manager's call has returned, hence the polling. One match
// is enough, so a repeated command needs ranCount.
bool penRan(pf::test::PenSim& sim, const std::string& line) {
    return pf::test::pumpUntil([&] { return ranCount(sim, line) > 0; }, 60s);
}

// Another device on the air, counting one pen's advertisements.
class Listener final : public pf::CentralManagerDelegate, public std::enable_shared_from_this<Listener> {
public:
    Listener(const std::string& airPath, std::string pen) : device_(pf::AirBluetooth::create(airPath)), pen_(std::move(pen)) {}
    // Kept apart from the constructor because shared_from_this needs an owning shared_ptr, which
    // does not exist during construction.
    void start() { central_ = device_->makeCentralManager(shared_from_this(), pf::executorFor(queue_)); }
    void centralManagerDidUpdateState(pf::CentralManager& central) override {
        // With duplicates allowed, one pen is reported again for later advertisements, so the
        // count can rise past one.
        if (central.state() == pf::ManagerState::PoweredOn) central.scanForPeripherals({}, {.allowDuplicates = true});
    }
    void centralManagerDidDiscoverPeripheral(pf::CentralManager&, const std::shared_ptr<pf::Peripheral>& p,
                                             const pf::AdvertisementData&, int) override {
        if (p->identifier() == pen_) ++heard_;
    }
    int heard() const { return heard_; }

private:
    std::shared_ptr<pf::DispatchQueue> queue_ = pf::DispatchQueue::create("listener");
    std::shared_ptr<pf::AirBluetooth> device_;
    std::shared_ptr<pf::CentralManager> central_;
    std::string pen_;
    // Raised on the listener's queue while the test thread polls it, hence atomic.
    std::atomic<int> heard_{0};
};

// The pen, discovered by the manager and connected through it, once it is ready.
std::shared_ptr<NWPeripheral> connectThroughTheManager(NWKestrelManager& kit, pf::test::PenSim& sim) {
    // The null character is appended to a std::string because one inside the literal would end the
    // conversion from a C string and be lost.
    sim.command("set", {"2A26", std::string("1.2.0") + '\0'});
    if (!pf::test::pumpUntil([&] { return discovered(kit, sim.address()) != nullptr; }, 60s)) return nullptr;
    const auto pen = discovered(kit, sim.address());
    kit.connectPeripheral(pen);
    // This command in the pen's log is taken as the sign that the connection is ready. If it does
    // not come in time the result is null, which callers assert on.
    return penRan(sim, "sdkBuildNumber 43") ? pen : nullptr;
}

TEST(NWKestrelManagerAirChildProcess, ApplicationRecordsOnThePen) {
    if (!std::getenv(kChildMarker)) GTEST_SKIP();
    // Calls that leave out the team or the bundle take them from here: "TEAM7." and
    // "com.example.paint" give the record name "TEAM7.com.example.paint".
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        "/nowhere", pf::Dictionary{{"AppIdentifierPrefix", "TEAM7."}, {"CFBundleIdentifier", "com.example.paint"}}));
    pf::test::AirProcess air;
    const auto kit = NWKestrelManager::kestrelManagerWithDelegate(
        nullptr, {.bluetooth = pf::AirBluetooth::create(air.path()), .deviceModel = "iPad2,5"});
    pf::test::PenSim sim({.airPath = air.path(), .kind = "kestrel"});
    const auto pen = connectThroughTheManager(*kit, sim);
    ASSERT_TRUE(pen);

    // Issued together: each waits for the one before it on the pen.
    const pf::Data mine = pf::dataFromString("brush=round;size=12");
    const pf::Data theirs = pf::dataFromString("notes");
    std::vector<OutcomePtr> o(6);
    for (auto& outcome : o) outcome = std::make_shared<Outcome>();
    kit->writeApplicationDataOnPeripheral(mine, pen, writeInto(o[0]));
    kit->writeApplicationDataForTeamID(theirs, "TEAM2", "org.example.notes", pen, writeInto(o[1]));
    // This read and the next name the record in different ways, and both must find what the first
    // write stored. They are issued before that write has answered, so they succeed only if the
    // order of issue is kept.
    kit->readApplicationDataOnPeripheral(pen, readInto(o[2]));
    kit->readApplicationDataForBundleIdentifier("com.example.paint", pen, readInto(o[3]));
    kit->readApplicationDataForTeamID("TEAM2", "org.example.notes", pen, readInto(o[4]));
    // The team has a record but this bundle has none, so the answer must be NoRecord and not the
    // data of the team's other application.
    kit->readApplicationDataForTeamID("TEAM7", "com.example.other", pen, readInto(o[5]));
    ASSERT_TRUE(allDone(o));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(o[i]->error, std::nullopt) << i;
    EXPECT_EQ(o[2]->data, mine);
    EXPECT_EQ(o[3]->data, mine);
    EXPECT_EQ(o[4]->data, theirs);
    ASSERT_TRUE(o[5]->error);
    EXPECT_EQ(o[5]->error->code(), NWDataErrorCode::NoRecord);

    // The pen's index names both records by their keys.
    const std::string index = pf::test::SimControl::fields(sim.command("slot 161").at(0)).at(0);
    // The index holds a hash of each full record name, not the name itself, so the search is for
    // the hash.
    for (const char* name : {"TEAM7.com.example.paint", "TEAM2.org.example.notes"})
        EXPECT_NE(index.find(pf::stringFromData(NWPeripheral::hashDataForIdentifier(name))), std::string::npos) << name;

    std::vector<OutcomePtr> e{std::make_shared<Outcome>(), std::make_shared<Outcome>(), std::make_shared<Outcome>()};
    // Passing no data erases the record. The next read of it must answer NoRecord, while the other
    // team's record must still be there.
    kit->writeApplicationDataForBundleIdentifier(std::nullopt, "com.example.paint", pen, writeInto(e[0]));
    kit->readApplicationDataOnPeripheral(pen, readInto(e[1]));
    kit->readApplicationDataForTeamID("TEAM2", "org.example.notes", pen, readInto(e[2]));
    ASSERT_TRUE(allDone(e));
    EXPECT_EQ(e[0]->error, std::nullopt);
    ASSERT_TRUE(e[1]->error);
    EXPECT_EQ(e[1]->error->code(), NWDataErrorCode::NoRecord);
    EXPECT_EQ(e[2]->data, theirs);
    // A failed ASSERT returns before this line, so the file shows that the body ran to its end. A
    // failed EXPECT still gets here and shows in the exit status instead.
    std::ofstream(pf::Directories::home() + "/ran") << "yes";
}

// Scanning stopped, an advertising pen stays unknown until scanning starts again. Pen commands
// go to every connected pen, and to none before one is; the radio's state and the pens are
// the engine's.
TEST(NWKestrelManagerAirChildProcess, ForwardsReachTheEngineAndThePen) {
    if (!std::getenv(kChildMarker)) GTEST_SKIP();
    pf::test::AirProcess air;
    const auto kit = NWKestrelManager::kestrelManagerWithDelegate(
        nullptr, {.bluetooth = pf::AirBluetooth::create(air.path()), .deviceModel = "iPad2,5"});
    // With no pen connected, these two commands must be dropped, not kept for later. The counts at
    // the end of the test check that neither turns up once a pen is there.
    kit->sendTipUpMessageToPen();
    kit->setLEDColor({1, 0, 0, 1}, 1.0);
    EXPECT_FALSE(kit->oneOrMorePensAreConnected());

    kit->stopScanning();
    // Called for its wait, not its result. The pen may only be created after it, or it could be
    // discovered while the stop is still pending.
    kit->arrayOfDiscoveredPeripherals();  // the engine has stopped
    pf::test::PenSim sim({.airPath = air.path(), .kind = "kestrel"});
    const auto listener = std::make_shared<Listener>(air.path(), sim.address());
    listener->start();
    // Proves that the pen is on the air. Without it, the null below could simply mean that the pen
    // had not advertised yet.
    ASSERT_TRUE(pf::test::pumpUntil([&] { return listener->heard() >= 3; }, 60s));
    EXPECT_EQ(discovered(*kit, sim.address()), nullptr);
    kit->startScan();
    ASSERT_TRUE(connectThroughTheManager(*kit, sim));
    EXPECT_EQ(kit->bluetoothState(), static_cast<int>(pf::ManagerState::PoweredOn));
    ASSERT_TRUE(kit->oneOrMorePensAreConnected());
    ASSERT_EQ(kit->activePens().size(), 1u);

    kit->sendTipUpMessageToPen();
    // Expected in the log as 2000 500 127 127 127: 2.0 and 0.5 seconds in milliseconds, and the
    // single 0.5 times 255, 127.5 cut to 127, in all three channels.
    kit->fadeToLEDColor({0.5, 1}, 0.5, 2.0);
    EXPECT_TRUE(penRan(sim, "tipUpHint"));
    EXPECT_TRUE(penRan(sim, "setLEDColor 2000 500 127 127 127"));
    EXPECT_EQ(ranCount(sim, "tipUpHint"), 1u);
    EXPECT_EQ(ranCount(sim, "setLEDColor 1000 0 255 0 0"), 0u);
    std::ofstream(pf::Directories::home() + "/ran") << "yes";
}

void runChild(const std::string& name) {
    pf::test::TempHome home;
    // On Linux /proc/self/exe is the running binary itself. The child gets the temporary home
    // through its environment, so both processes look for ran in the same directory.
    const int status = pf::test::runCommand({"/proc/self/exe", "--gtest_filter=NWKestrelManagerAirChildProcess." + name},
                                            {std::string(kChildMarker) + "=1", "TREVLIN_HOME=" + home.path()});
    EXPECT_EQ(status, 0);
    // Status 0 is not enough, because a run whose test was skipped or matched by no filter also
    // ends with 0.
    EXPECT_TRUE(std::ifstream(home.path() + "/ran").good());
}

TEST(NWKestrelManagerAir, ApplicationRecordsOnThePen) { runChild("ApplicationRecordsOnThePen"); }
TEST(NWKestrelManagerAir, ForwardsReachTheEngineAndThePen) { runChild("ForwardsReachTheEngineAndThePen"); }

} // namespace
} // namespace kestrel
