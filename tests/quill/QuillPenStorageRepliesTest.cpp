// On-pen storage with two pen objects for one peripheral: one made again while the link's
// former object still waits for its answers becomes the peripheral's delegate. The pen
// answers storage commands with notifications (a read's bytes, then the reply); each reaches
// the object that asked. Real time: the simulated pen is another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/AirBluetooth.h"
#include "platform/storage/UserDefaults.h"
#include "quill/QuillBT4Connection.h"
#include "quill/QuillConversions.h"
#include "quill/QuillPersistentStore.h"
#include "quill/QuillStylusStorageStrategySturdy.h"
#include "tests/quill/QuillSimulatedPen.h"
#include "tests/support/AirProcess.h"
#include "tests/support/PenSim.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempHome.h"

namespace quill {
namespace {

using pf::test::pumpUntil;

// What a request's block was given; held by the block too, as a case cut short leaves the
// request to end later.
template <class T>
class Outcome {
public:
    std::function<void(const std::optional<T>&, const std::optional<pf::Error>&)> block() {
        return [state = state_](const std::optional<T>& value, const std::optional<pf::Error>&) {
            std::lock_guard lock(state->mutex);
            state->value = value;
            state->done = true;
        };
    }
    bool done() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }
    std::optional<T> value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

private:
    struct State {
        std::mutex mutex;
        bool done = false;
        std::optional<T> value;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

class QuillPenStorageRepliesTest : public ::testing::Test {
protected:
    QuillPenStorageRepliesTest() {
        device_->setSupervisionTimeout(0.3);
        link_ = QuillBT4Connection::create(device_, store_);
    }
    ~QuillPenStorageRepliesTest() override {
        if (const auto stylus = link_->mainStylus()) {
            link_->disconnectStylus(stylus);
            pumpUntil([&] { return !sim_ || sim_->command("centrals").empty(); }, std::chrono::seconds(10));
        }
    }

    std::shared_ptr<QuillStylus> pressToConnect(const std::string& name) {
        sim_ = test::simulatedQuillPen(air_.path(), name);
        link_->startScanningAndImmediatelyConnect(true);
        if (!test::pressCandidateTip(link_, *sim_, name)) return nullptr;
        if (!pumpUntil([&] { return link_->mainStylus() != nullptr; })) return nullptr;
        return link_->mainStylus();
    }

    // A second pen object for `pen`'s peripheral, made on the link's queue as the link makes its
    // pens: connected already, it only discovers. Null if it found no storage or light.
    std::shared_ptr<QuillStylus> secondObjectFor(const std::shared_ptr<QuillStylus>& pen) {
        std::shared_ptr<QuillStylus> again;
        link_->btQueue()->sync([&] {
            again = QuillStylus::stylusForPeripheral(pen->peripheral(), link_->btQueue());
            again->setOperationTimeout(4);
            again->setState(QuillStylus::Connected);
            again->discoverServices();
        });
        const bool found = pumpUntil([&] {
            const auto sturdy = std::dynamic_pointer_cast<QuillStylusStorageStrategySturdy>(again->storageStrategy());
            return again->ledStrategy() && sturdy && sturdy->commandCharacteristic() && sturdy->dataCharacteristic();
        });
        return found ? again : nullptr;
    }

    pf::test::TempHome home_;
    pf::test::AirProcess air_;
    std::shared_ptr<pf::AirBluetooth> device_ =
        pf::AirBluetooth::create(air_.path(), home_.path() + "/peripheral-names.plist");
    std::shared_ptr<QuillPersistentStore> store_ =
        std::make_shared<QuillPersistentStore>(pf::UserDefaults::standardUserDefaults());
    std::shared_ptr<QuillBT4Connection> link_;
    std::unique_ptr<pf::test::PenSim> sim_;
};

TEST_F(QuillPenStorageRepliesTest, EachPenObjectGetsTheAnswersToItsOwnStorageRequests) {
    struct Case {
        const char* name;
        bool formerAnswered;  // else the pen never replies to the former object's command
        bool newAsks;
    };
    const std::vector<Case> cases = {
        {"only the former object asks", true, false},
        {"both ask at once", true, true},
        // Its command left unanswered, nothing owed to it may hold the later answers.
        {"the former object's command unanswered", false, true},
    };
    const auto old = pressToConnect("JP Kept");
    ASSERT_TRUE(old);
    old->setOperationTimeout(4);  // a loaded machine may take seconds to answer
    const auto again = secondObjectFor(old);
    ASSERT_TRUE(again);

    const std::string preferences(64, 'p');
    ASSERT_TRUE(sim_->command("storage", {"1", "0", preferences}).empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = std::string("https://owner.example/") + (c.newAsks ? "both" : "one");
        ASSERT_TRUE(sim_->command("storage", {"0", "32", link + std::string(64 - link.size(), '\0')}).empty());
        old->storageStrategy()->clearCachedValues();
        again->storageStrategy()->clearCachedValues();

        if (!c.formerAnswered) sim_->command("storage-fault", {"no-reply"});
        Outcome<std::string> former;
        old->readOwnerLink(nullptr, former.block());
        if (!c.formerAnswered) {
            ASSERT_TRUE(pumpUntil([&] { return former.done(); }, std::chrono::seconds(10)));
            sim_->command("storage-fault", {"none"});
        }
        Outcome<pf::Data> made;
        if (c.newAsks) again->readPreferenceData(nullptr, made.block());
        ASSERT_TRUE(pumpUntil([&] { return former.done() && (!c.newAsks || made.done()); }, std::chrono::seconds(10)));
        EXPECT_EQ(former.value(), c.formerAnswered ? std::optional<std::string>(link) : std::nullopt);
        if (c.newAsks) {
            EXPECT_EQ(made.value(), pf::dataFromString(preferences));
        }
    }
    // The main pen is the peripheral's delegate again before the other goes: nothing else
    // would hear the peripheral.
    link_->btQueue()->sync([&] { old->peripheral()->setDelegate(old); });
}

// A storage reset is answered by its command's acknowledgement alone: the former object's reset,
// asked while the object made again reads, ends with its own answer, not the other's.
TEST_F(QuillPenStorageRepliesTest, AResetIsAnsweredToTheObjectThatAsked) {
    const auto old = pressToConnect("JP Reset");
    ASSERT_TRUE(old);
    old->setOperationTimeout(4);
    const auto again = secondObjectFor(old);
    ASSERT_TRUE(again);
    const std::string preferences(64, 'p');
    ASSERT_TRUE(sim_->command("storage", {"1", "0", preferences}).empty());
    // Each acknowledgement comes late, after the command it answers took effect.
    sim_->command("fault", {"2A2C", "delay", "1"});

    Outcome<pf::Data> read;
    again->storageStrategy()->clearCachedValues();
    again->readPreferenceData(nullptr, read.block());
    // Answered by its reply; its acknowledgement is still to come as the reset goes out.
    ASSERT_TRUE(pumpUntil([&] { return read.done(); }, std::chrono::seconds(10)));
    const auto reset = std::make_shared<std::atomic<int>>(0);  // 1 done, 2 failed
    old->storageStrategy()->resetToFactoryDefaults(nullptr, true, [reset](bool ok, const std::optional<pf::Error>&) {
        *reset = ok ? 1 : 2;
    });
    ASSERT_TRUE(pumpUntil([&] { return *reset != 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(*reset, 1);
    EXPECT_EQ(read.value(), pf::dataFromString(preferences));
    sim_->command("fault", {"2A2C", "none"});
    link_->btQueue()->sync([&] { old->peripheral()->setDelegate(old); });
}

// A pen object let go while the link goes on (turned off, say) took the record of every
// object's requests along: the answer another object still waited for went to the delegate.
TEST_F(QuillPenStorageRepliesTest, AnObjectLetGoLeavesTheOthersRequestsOwed) {
    struct Case {
        const char* name;
        std::pair<std::string, std::vector<std::string>> late, onTime;  // how the pen answers
        std::function<std::size_t()> heard;                              // the requests it had
        // Asks on the main object; the outcome reads whether the right answer came, once one did.
        std::function<std::function<std::optional<bool>()>(QuillStylus&)> ask;
    };
    const std::string link = "https://owner.example/kept";
    const std::vector<Case> cases = {
        {"a storage read's reply",
         {"storage-fault", {"late", "2"}},
         {"storage-fault", {"none"}},
         [&] {
             std::size_t commands = 0;
             for (const auto& frame : sim_->received({"WRITE", "..."})) {
                 commands += static_cast<std::size_t>(std::count_if(
                     frame.begin(), frame.end(), [](const std::string& field) { return field == "2A2C" || field == "2a2c"; }));
             }
             return commands;
         },
         [&](QuillStylus& pen) {
             pen.storageStrategy()->clearCachedValues();
             Outcome<std::string> read;
             pen.readOwnerLink(nullptr, read.block());
             return std::function<std::optional<bool>()>([read, link]() -> std::optional<bool> {
                 if (!read.done()) return std::nullopt;
                 return read.value() == link;
             });
         }},
        {"a write's acknowledgement",
         {"fault", {"2A21", "delay", "2"}},
         {"fault", {"2A21", "none"}},
         [&] {
             const auto words = sim_->command("words");
             return static_cast<std::size_t>(std::count(words.begin(), words.end(), "0x3001"));
         },
         [](QuillStylus& pen) {
             const auto written = std::make_shared<std::atomic<int>>(0);  // 1 acknowledged, 2 failed
             pen.writeMeasurementInterval(QuillCommandWord::LedRed,
                                          [written](bool ok, const std::optional<pf::Error>&) { *written = ok ? 1 : 2; });
             return std::function<std::optional<bool>()>([written]() -> std::optional<bool> {
                 if (*written == 0) return std::nullopt;
                 return *written == 1;
             });
         }},
    };
    const auto old = pressToConnect("JP Kept");
    ASSERT_TRUE(old);
    old->setOperationTimeout(6);
    ASSERT_TRUE(sim_->command("storage", {"0", "32", link + std::string(64 - link.size(), '\0')}).empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<QuillStylus> again;
        link_->btQueue()->sync([&] {
            again = QuillStylus::stylusForPeripheral(old->peripheral(), link_->btQueue());
            again->setState(QuillStylus::Connected);
        });
        sim_->command(c.late.first, c.late.second);
        const std::size_t before = c.heard();
        const auto outcome = c.ask(*old);
        ASSERT_TRUE(pumpUntil([&] { return c.heard() > before; }));
        // As the link lets a pen go, on its queue, while the answer is still on its way.
        link_->btQueue()->sync([&] { again->setState(QuillStylus::Idle); });
        ASSERT_TRUE(pumpUntil([&] { return outcome().has_value(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(*outcome());
        sim_->command(c.onTime.first, c.onTime.second);
        link_->btQueue()->sync([&] { old->peripheral()->setDelegate(old); });
    }
}

// Each pen object numbers its own storage commands, so one object's waiting command may carry the
// number of another's that timed out. The pen answers in order: a late reply with that number is
// the older command's, and the waiting object must not take it as its own; a command the pen
// never replied to is over once a later one is answered, and holds no later reply of its number.
TEST_F(QuillPenStorageRepliesTest, AReplyGoesToTheOldestCommandOfItsNumber) {
    struct Case {
        const char* name;
        int againBehind;  // how many numbers the other object's next command is behind the former's
        std::vector<std::string> formerFault;
        std::vector<std::string> againFault;  // while the other object asks first
        bool againAnswered;
    };
    const std::vector<Case> cases = {
        {"the former object's reply late", 0, {"late", "4"}, {"no-reply"}, false},
        {"the former object's command never replied to", 1, {"no-reply"}, {"none"}, true},
    };
    const auto old = pressToConnect("JP Kept");
    ASSERT_TRUE(old);
    const auto again = secondObjectFor(old);
    ASSERT_TRUE(again);
    const auto sturdy = [](const std::shared_ptr<QuillStylus>& pen) {
        return std::dynamic_pointer_cast<QuillStylusStorageStrategySturdy>(pen->storageStrategy());
    };
    const std::string link = "https://owner.example/numbered";
    const std::string preferences(64, 'p');
    ASSERT_TRUE(sim_->command("storage", {"0", "32", link + std::string(64 - link.size(), '\0')}).empty());
    ASSERT_TRUE(sim_->command("storage", {"1", "0", preferences}).empty());
    const auto readPreferences = [&](const std::shared_ptr<QuillStylus>& pen) {
        pen->storageStrategy()->clearCachedValues();
        Outcome<pf::Data> read;
        pen->readPreferenceData(nullptr, read.block());
        EXPECT_TRUE(pumpUntil([&] { return read.done(); }, std::chrono::seconds(15)));
        return read.value();
    };
    const auto readOwnerLink = [&](const std::shared_ptr<QuillStylus>& pen) {
        pen->storageStrategy()->clearCachedValues();
        Outcome<std::string> read;
        pen->readOwnerLink(nullptr, read.block());
        EXPECT_TRUE(pumpUntil([&] { return read.done(); }, std::chrono::seconds(15)));
        return read.value();
    };
    const auto lead = [&] { return sturdy(old)->commandChannelSequence() - sturdy(again)->commandChannelSequence(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 8 && lead() != c.againBehind; ++i) {
            ASSERT_EQ(readPreferences(lead() > c.againBehind ? again : old), pf::dataFromString(preferences));
        }
        ASSERT_EQ(lead(), c.againBehind);

        // The former object gives up before the pen answers.
        old->setOperationTimeout(1);
        sim_->command("storage-fault", c.formerFault);
        EXPECT_EQ(readOwnerLink(old), std::nullopt);
        sim_->command("storage-fault", c.againFault);
        EXPECT_EQ(readPreferences(again), c.againAnswered ? std::optional(pf::dataFromString(preferences)) : std::nullopt);

        // Both go on with the answers to their own commands.
        sim_->command("storage-fault", {"none"});
        old->setOperationTimeout(4);
        EXPECT_EQ(readPreferences(again), pf::dataFromString(preferences));
        EXPECT_EQ(readOwnerLink(old), link);
    }
    link_->btQueue()->sync([&] { old->peripheral()->setDelegate(old); });
}

}  // namespace
}  // namespace quill
