// The simulator's answers to the client's login record.

#include <gtest/gtest.h>

#include "tests/support/DesktopSim.h"
#include "tests/tools/LoopbackClient.h"

namespace pf::test {
namespace {

using Record = std::vector<std::string>;

// Only the password varies between the cases. The same record serves as the expected log entry, so
// the fields must arrive unchanged and in this order.
Record loginRecord(const std::string& password) {
    return {"CONNECT", password, "6F1C1D4B-2A7E-4C33-9E61-0D6A2B8F5E10", "Test Phone", "2", "2"};
}

// An empty serverPassword means that the simulator asks for none, and an empty refuse that it
// gives no other reason to refuse; `sent` is what the client offers.
struct PasswordCase {
    const char* name;
    std::optional<std::string> serverPassword;
    std::optional<std::string> refuse;
    std::string sent;
    Record reply;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the case by name
// in its messages.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class DesktopSimLoginTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(DesktopSimLoginTest, AnswersTheLoginRecord) {
    const auto& c = GetParam();
    DesktopSim::Options options;
    options.password = c.serverPassword;
    options.refuse = c.refuse;
    DesktopSim sim(options);
    LoopbackClient client(sim.tcpPort());

    client.sendRecord(loginRecord(c.sent));

    EXPECT_EQ(client.readRecord(), c.reply);
    // The reply has been read by now, so the login has already been handled and no further wait is
    // needed. The count is asserted before the first element is used.
    const auto received = sim.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (DesktopSim::Item{"tcp", loginRecord(c.sent)}));
}

// All eight fields of the longest reply, which is what the simulator sends when no replyForm is
// set.
const Record kAccepted{"CONNECTED", "YES", "MAC", "desktop-sim", "127.0.0.1", "00:1c:42:00:00:01", "6",
                       "14.5"};
// A refusal has five fields, with the reason in the place where an accepted reply has the address.
const Record kWrongPassword{"CONNECTED", "NO", "MAC", "desktop-sim", "Incorrect password"};

// The Wrong case differs from the right password only in its first letter, s against S, so the
// comparison must heed case. The names become parts of test names, which GoogleTest limits to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Passwords, DesktopSimLoginTest,
    testing::Values(PasswordCase{"NoneNeeded", std::nullopt, std::nullopt, "", kAccepted},
                    PasswordCase{"NoneNeededAnyTaken", std::nullopt, std::nullopt, "whatever", kAccepted},
                    PasswordCase{"Right", "s3cret", std::nullopt, "s3cret", kAccepted},
                    PasswordCase{"Wrong", "s3cret", std::nullopt, "S3cret", kWrongPassword},
                    PasswordCase{"Missing", "s3cret", std::nullopt, "", kWrongPassword},
                    PasswordCase{"RefusedForAnotherReason", std::nullopt, "Server is busy", "",
                                 {"CONNECTED", "NO", "MAC", "desktop-sim", "Server is busy"}}),
    [](const auto& info) { return std::string(info.param.name); });

// `form` is the number of fields in the reply, so form 6 ends after the hardware address.
struct FormCase {
    int form;
    Record reply;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << "form " << c.form; }

class DesktopSimReplyFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(DesktopSimReplyFormTest, CutsTheAcceptingReplyToItsForm) {
    DesktopSim::Options options;
    // A system and a name other than the defaults show that the reply takes both from the options;
    // the version in form 8 changes with the system too.
    options.os = "WIN";
    options.computerName = "Desk Top";
    options.replyForm = GetParam().form;
    DesktopSim sim(options);
    LoopbackClient client(sim.tcpPort());

    client.sendRecord(loginRecord(""));

    EXPECT_EQ(client.readRecord(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DesktopSimReplyFormTest,
    testing::Values(FormCase{4, {"CONNECTED", "YES", "WIN", "Desk Top"}},
                    FormCase{6, {"CONNECTED", "YES", "WIN", "Desk Top", "127.0.0.1", "00:1c:42:00:00:01"}},
                    FormCase{7, {"CONNECTED", "YES", "WIN", "Desk Top", "127.0.0.1", "00:1c:42:00:00:01", "6"}},
                    FormCase{8, {"CONNECTED", "YES", "WIN", "Desk Top", "127.0.0.1", "00:1c:42:00:00:01", "6",
                                 "10.0.19045"}}),
    [](const auto& info) { return "Form" + std::to_string(info.param.form); });

} // namespace
} // namespace pf::test
