#pragma once
// Inbound records written readably, for tests that hand one record family straight to its
// processing call: '|' stands for the field separator 0x1E, ';' for the list item separator
// 0x1D and ',' for the sub-field separator 0x1F. And a sender that keeps the records as sent.

#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/RecordSender.h"

namespace trevlin::test::records {

// The readable form with its separators replaced by the wire's.
std::string wire(std::string_view readable);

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
