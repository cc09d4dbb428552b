/*
 * Turns readable notation into a wire record and cuts it at each 0x1E, so empty fields stay and an
 * empty record has one.
 */
#include "tests/connection/InboundRecord.h"

namespace trevlin::test::records {

InboundRecord::InboundRecord(std::string_view readable) : text_(wire(readable)) {
    std::string_view rest = text_;
    for (;;) {
        const auto end = rest.find('\x1e');
        fields_.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

} // namespace trevlin::test::records
