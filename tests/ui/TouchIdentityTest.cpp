/*
 * Checks that a touch keeps one identifier from start to end and that later touches get new ones.
 * A recognizer on the window writes down identifiers by phase while the driver sends a two-finger
 * drag and then a tap to a subview. The test then compares the three lists.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// Notes the identifier of every touch in each phase.
class IdentityWatcher final : public GestureRecognizer {
public:
    std::vector<std::uint64_t> began, moved, ended;
    void touchesBegan(const TouchSet& touches, const Event&) override { note(began, touches); }
    void touchesMoved(const TouchSet& touches, const Event&) override { note(moved, touches); }
    void touchesEnded(const TouchSet& touches, const Event&) override { note(ended, touches); }

private:
    // Keeps the numbers and not the touches, so the lists can be compared after the touches have
    // ended.
    static void note(std::vector<std::uint64_t>& into, const TouchSet& touches) {
        for (const auto& t : touches) into.push_back(t->identifier());
    }
};

using TouchIdentity = UiTest;

TEST_F(TouchIdentity, AWindowsRecognizerFollowsEachFingerByAnIdentifierNeverReused) {
    auto pad = std::make_shared<View>(Rect{0, 0, 375, 667});
    window->addSubview(pad);
    auto watcher = std::make_shared<IdentityWatcher>();
    window->addGestureRecognizer(watcher);

    // The last argument puts two fingers down, so the drag adds two identifiers and the tap a
    // third.
    driver.drag({100, 100}, {150, 150}, 0.1, 2);
    driver.tap({200, 200});
    ASSERT_EQ(watcher->began.size(), 3u) << "the window's recognizer sees the subview's touches";
    EXPECT_EQ(std::set<std::uint64_t>(watcher->began.begin(), watcher->began.end()).size(), 3u)
        << "a new touch never takes an earlier one's identifier";
    // The drag came first, so the first two identifiers are its fingers; the tap does not move and
    // must not turn up in `moved`.
    const std::set<std::uint64_t> fingers(watcher->began.begin(), watcher->began.begin() + 2);
    for (const auto id : watcher->moved) EXPECT_TRUE(fingers.contains(id)) << "the same identifier while moving";
    ASSERT_EQ(watcher->ended.size(), 3u);
    // Compared as sets, because the order in which the fingers lift does not matter.
    EXPECT_EQ(std::set<std::uint64_t>(watcher->ended.begin(), watcher->ended.end()),
              std::set<std::uint64_t>(watcher->began.begin(), watcher->began.end()));
}

}  // namespace
}  // namespace pf::test
