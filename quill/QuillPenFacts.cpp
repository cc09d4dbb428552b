#include "quill/QuillPenFacts.h"

#include "quill/QuillStylusManager.h"

namespace quill {

namespace {

class FacadePenFacts final : public QuillPenFacts {
public:
    std::uint32_t stylusModel() const override { return manager().stylusModel(); }
    bool isStylusConnected() const override { return manager().isStylusConnected(); }
    std::uint32_t getPressure() const override { return manager().getPressure(); }
    std::uint32_t unconnectedPressure() const override { return manager().unconnectedPressure(); }
    std::uint64_t writingStyle() const override { return manager().writingStyle(); }
    // The facade's own starting value; it keeps no other yet.
    double suggestionToEnableGesturesDelay() const override { return 1.0; }

private:
    static QuillStylusManager& manager() { return *QuillStylusManager::sharedInstance(); }
};

std::shared_ptr<QuillPenFacts>& installed() {
    static std::shared_ptr<QuillPenFacts> facts = std::make_shared<FacadePenFacts>();
    return facts;
}

}  // namespace

QuillPenFacts& QuillPenFacts::current() { return *installed(); }

void QuillPenFacts::setCurrent(std::shared_ptr<QuillPenFacts> facts) {
    installed() = facts ? std::move(facts) : std::make_shared<FacadePenFacts>();
}

}  // namespace quill
