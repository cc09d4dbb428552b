/*
 * Checks the pen object used when no stylus is attached: its requests fail before they return,
 * with an error naming the request. The first test runs a table of requests through one loop; a
 * row makes its call and hands back the error and the number of answers through its two arguments,
 * and the loop checks both. The second covers the count, the factory-state query and the URL
 * enumeration, which answer differently.
 */
#include <gtest/gtest.h>

#include "quill/QuillError.h"
#include "quill/QuillNullStylus.h"

namespace quill {
namespace {

using OptionalError = QuillNullStylus::OptionalError;

TEST(QuillNullStylus, EveryRequestFailsAtOnceWithNoPenAttached) {
    const QuillNullStylus pen;
    // The description is also the exact error text expected, not just a label for the trace.
    struct Case {
        std::string description;
        // Makes the request both ways when it has both: the error form, then the block form.
        std::function<void(OptionalError*, int&)> call;
    };
    // The inner lambda refers to the caller's counter itself, not to the parameter n, so it is
    // still good after the helper returns.
    const auto sb = [](int& n) { return [&n](bool ok, const OptionalError& e) { ++n; EXPECT_FALSE(ok); EXPECT_TRUE(e); }; };
    const auto vb = [](int& n) { return [&n](const auto& v, const OptionalError& e) { ++n; EXPECT_FALSE(v); EXPECT_TRUE(e); }; };
    // A request that takes just a block has its row copy the block's error into *e; the one that
    // takes just an error counts itself with ++n. Either way the loop finds one answer and one
    // error.
    const std::vector<Case> cases = {
        {"Unable to read the current LED color from the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.readCurrentLEDColor(e, vb(n))); }},
        {"Unable to write the current LED color to the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.writeCurrentLEDColor(pf::Color::black(), 0, e, sb(n))); }},
        {"Unable to read the identity color from the stylus", [&](auto* e, int& n) { pen.readIdentityLEDColorWithCompletionBlock([&n, e](const auto& v, const OptionalError& err) { ++n; EXPECT_FALSE(v); *e = err; }); }},
        {"Unable to read the identity LED color from the stylus", [&](auto* e, int& n) { ++n; EXPECT_FALSE(pen.readIdentityLEDColor(e)); }},
        {"Unable to write the identity LED color to the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.writeIdentityLEDColor(std::nullopt, e, sb(n))); }},
        {"Unable to read factory clean state from the stylus", [&](auto* e, int& n) { pen.readFactoryCleanStateWithCompletionBlock([&n, e](bool ok, const OptionalError& err) { ++n; EXPECT_FALSE(ok); *e = err; }); }},
        {"Unable to read the friendly name from the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.readFriendlyName(e, vb(n))); }},
        {"Unable to write friendly name to the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.writeFriendlyName("x", e, sb(n))); }},
        {"Unable to read the current URL from the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.readCurrentURLString(e, vb(n))); }},
        {"Unable to write the current URL to the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.writeCurrentURLString("x", e, sb(n))); }},
        {"Unable to read the URL string from the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.readURLStringAtIndex(0, e, vb(n))); }},
        {"Unable to read the owner link from the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.readOwnerLink(e, vb(n))); }},
        {"Unable to write the owner link to the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.writeOwnerLink("x", e, sb(n))); }},
        {"Unable to read the preference data from the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.readPreferenceData(e, vb(n))); }},
        {"Unable to write the preference data to the stylus", [&](auto* e, int& n) { EXPECT_FALSE(pen.writePreferenceData({1}, e, sb(n))); }},
        {"Unable to reset stylus to factory defaults", [&](auto* e, int& n) { EXPECT_FALSE(pen.resetToFactoryDefaults(e, sb(n))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        OptionalError error;
        int calls = 0;
        c.call(&error, calls);
        // Read straight after the call, so a block put off until later would leave 0 here and
        // fail.
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kQuillTouchSDKErrorDomain);
        EXPECT_EQ(error->code(), 100);
        EXPECT_EQ(error->localizedDescription(), c.description);
        EXPECT_EQ(failureReason(*error), "There is no main stylus currently attached");
        EXPECT_EQ(error->userInfo().at(kLocalizedRecoverySuggestionKey), "Pair a stylus and retry");
    }
}

TEST(QuillNullStylus, CountsNothingAndLeavesTheFactoryStateErrorAlone) {
    const QuillNullStylus pen;
    EXPECT_EQ(pen.urlStringsCount(), 0u);
    // Filled in beforehand with code 7, so a write would show: isFactoryClean answers false
    // without setting or clearing the error.
    OptionalError untouched = pf::Error("elsewhere", 7);
    EXPECT_FALSE(pen.isFactoryClean(&untouched));
    EXPECT_EQ(untouched->code(), 7);
    int calls = 0;
    // Although the count is 0, the block runs once, to hand over the error with no URL. The ASSERT
    // inside leaves just the lambda, not the test.
    pen.enumerateURLStringsWithBlock([&](const auto& url, std::size_t index, const OptionalError& error, bool&) {
        ++calls;
        EXPECT_FALSE(url);
        EXPECT_EQ(index, 0x7FFFFFFFu);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), "Unable to enumerate URLs from the stylus");
    });
    EXPECT_EQ(calls, 1);
    // A null block is accepted; getting past this call is the whole check.
    pen.enumerateURLStringsWithBlock(nullptr);
}

}  // namespace
}  // namespace quill
