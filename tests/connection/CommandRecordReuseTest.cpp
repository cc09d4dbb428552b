// Records lease their storage from a pool that outlives them: a record sent while another
// is still being delivered (a link that reports, and a report that sends) must keep its own
// bytes, and a record never carries what an earlier one left behind.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "tests/support/RecordNotation.h"

namespace trevlin {
namespace {

// Sends a click from inside the delivery of the first move, then reads the move's bytes
// again after the inner record has come and gone.
class ReenteringSender final : public RecordSender {
public:
    void sendData(const std::string& record) override { delivered.push_back(record); }
    void sendRealtimeData(const std::string& record) override {
        if (handler != nullptr && !reentered) {
            reentered = true;
            handler->sendMouseClickDown(true, true, std::nullopt);
            delivered.push_back(record);
            return;
        }
        delivered.push_back(record);
    }

    CorvaneProtocolHandler* handler = nullptr;
    bool reentered = false;
    std::vector<std::string> delivered;
};

TEST(CommandRecordReuseTest, ARecordSentDuringAnotherKeepsBothWhole) {
    CorvaneProtocolHandler handler;
    const auto sender = std::make_shared<ReenteringSender>();
    sender->handler = &handler;
    handler.setRecordSender(sender);

    handler.sendMouseMoveX(1234.5f, -0.25f, false, "CTRL+SHIFT+ALT+CMD");
    handler.sendMouseMoveX(1, 2, false);

    ASSERT_EQ(sender->delivered.size(), 3u);
    EXPECT_EQ(pf::test::notation::readable(sender->delivered[0]), "CLICK|L|D");
    EXPECT_EQ(pf::test::notation::readable(sender->delivered[1]), "MOVE|1234.50|-0.25|0|CTRL+SHIFT+ALT+CMD");
    // The storage of the long move is reused: nothing of it shows through.
    EXPECT_EQ(pf::test::notation::readable(sender->delivered[2]), "MOVE|1.00|2.00|0|");
}

} // namespace
} // namespace trevlin
