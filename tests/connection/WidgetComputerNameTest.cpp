// The computer name a login leaves for the widget: kept within the bound the widget reads
// it by; a longer one (up to the longest login taken) leaves no name, not the one of the
// computer before.
#include <gtest/gtest.h>

#include "tests/connection/HandlerFixture.h"

namespace trevlin::test {
namespace {

TEST_F(HandlerFixture, TheWidgetsComputerNameIsLeftOnlyWithinItsBound) {
    const std::size_t cap = CorvaneProtocolHandler::kMaxServerHistoryFieldLength;
    struct Case {
        std::string name;
        bool left;
    };
    // A name ending inside a character at the bound is not cut there either.
    const std::string wideOver = std::string(cap - 1, 'n') + "\xc3\xa9";
    const Case cases[] = {{"Desk", true},
                          {std::string(cap, 'n'), true},
                          {std::string(cap + 1, 'n'), false},
                          {wideOver, false},
                          {std::string(CorvaneProtocolHandler::kAppListBounds.maxFieldLength, 'n'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        receive("CONNECTED|YES|MAC|Laptop");
        receive("CONNECTED|YES|MAC|" + c.name);
        const auto left = group().stringForKey("LastConnectedComputerName");
        // Compared whole: a failure prints sizes, not kilobytes of name.
        EXPECT_TRUE(left == (c.left ? std::optional(c.name) : std::nullopt)) << (left ? left->size() : 0) << " bytes left";
        // The login itself is taken whatever the name.
        EXPECT_EQ(defaults().stringForKey("ComputerName").value_or("").size(), c.name.size());
    }
}

} // namespace
} // namespace trevlin::test
