// The leading fields the widget's clients read of a record: each field as the whole record's
// split would give it, and none past the count read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget/WidgetRecordFields.h"

namespace trevlin::widget::test {
namespace {

using Views = std::vector<std::string_view>;

template <std::size_t Count>
Views fieldsOf(std::string_view record) {
    const LeadingFields<Count> fields(record, '\x1e');
    Views out;
    for (std::size_t i = 0; i < fields.size(); ++i) out.push_back(fields[i]);
    return out;
}

TEST(WidgetRecordFieldsTest, TakesTheLeadingFieldsEachToItsOwnEnd) {
    struct Case {
        std::string record;
        Views three;  // the first three fields
    };
    const std::string separators(1 << 16, '\x1e');
    const std::vector<Case> cases{
        {"", {""}},
        {"ALIVE", {"ALIVE"}},
        {"A\x1e", {"A", ""}},
        {"\x1e\x1e", {"", "", ""}},
        {"A\x1e" "b\x1e" "c", {"A", "b", "c"}},
        // The last field read ends at its separator: what follows is not part of it.
        {"A\x1e" "b\x1e" "c\x1e" "d\x1e" "e", {"A", "b", "c"}},
        {"A\x1e" "b\x1e" "c\x1e", {"A", "b", "c"}},
        {"A" + separators, {"A", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.substr(0, 32));
        EXPECT_EQ(fieldsOf<3>(c.record), c.three);
    }
    EXPECT_EQ(fieldsOf<1>("A\x1e" "b"), Views{"A"});
}

} // namespace
} // namespace trevlin::widget::test
