/*
 * Answers the touch pipeline's questions about the pen by forwarding each one to a stylus manager
 * at the moment it is asked, so no answer is cached here.
 */
#include "quill/QuillPenFacts.h"

#include "quill/QuillStylusManager.h"

namespace quill {

namespace {

class FacadePenFacts final : public QuillPenFacts {
public:
    // Null: the shared facade, taken on first use.
    explicit FacadePenFacts(std::shared_ptr<QuillStylusManager> manager = nullptr) : manager_(std::move(manager)) {}

    std::uint32_t stylusModel() const override { return manager().stylusModel(); }
    bool isStylusConnected() const override { return manager().isStylusConnected(); }
    std::uint32_t getPressure() const override { return manager().getPressure(); }
    std::uint32_t unconnectedPressure() const override { return manager().unconnectedPressure(); }
    std::uint64_t writingStyle() const override { return manager().writingStyle(); }
    double suggestionToEnableGesturesDelay() const override { return manager().suggestionToEnableGesturesDelay(); }

private:
    // The shared instance is looked up at each call, not in the constructor, so creating the
    // default facts does not touch the facade.
    QuillStylusManager& manager() const { return manager_ ? *manager_ : *QuillStylusManager::sharedInstance(); }

    const std::shared_ptr<QuillStylusManager> manager_;
};

// Built on the first call and returned by reference, because setCurrent assigns through it.
std::shared_ptr<QuillPenFacts>& installed() {
    static std::shared_ptr<QuillPenFacts> facts = std::make_shared<FacadePenFacts>();
    return facts;
}

}  // namespace

// The reference does not keep the facts alive: a later setCurrent may destroy them, so call this
// again rather than storing the result.
QuillPenFacts& QuillPenFacts::current() { return *installed(); }

std::shared_ptr<QuillPenFacts> QuillPenFacts::of(std::shared_ptr<QuillStylusManager> manager) {
    return std::make_shared<FacadePenFacts>(std::move(manager));
}

void QuillPenFacts::setCurrent(std::shared_ptr<QuillPenFacts> facts) {
    // The slot must not become null, since current() dereferences it unchecked.
    installed() = facts ? std::move(facts) : std::make_shared<FacadePenFacts>();
}

}  // namespace quill
