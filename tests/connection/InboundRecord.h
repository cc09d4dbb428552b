#pragma once
// Inbound records in the tests' record notation (tests/support/RecordNotation.h), for tests
// that hand one record family straight to its processing call. And a sender that keeps the
// records as sent.

#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/RecordSender.h"
#include "tests/support/RecordNotation.h"

namespace trevlin::test::records {

using pf::test::notation::wire;

// One inbound record and its fields, which point into the record's own text.
class InboundRecord final {
public:
    explicit InboundRecord(std::string_view readable);
    InboundRecord(const InboundRecord&) = delete;
    InboundRecord& operator=(const InboundRecord&) = delete;
    const CorvaneProtocolHandler::Fields& fields() const { return fields_; }

private:
    const std::string text_;
    CorvaneProtocolHandler::Fields fields_;
};

class RecordingSender final : public RecordSender {
public:
    void sendData(const std::string& record) override { sent.push_back(record); }
    void sendRealtimeData(const std::string& record) override { sent.push_back(record); }
    std::vector<std::string> sent;
};

} // namespace trevlin::test::records
