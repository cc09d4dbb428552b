#pragma once
// What the touch pipeline reads from the SDK's facade: the connected pen's model, its
// pressure, the pressure given when none is connected, the writing style and how long after
// a stroke the host's gestures may come back. The shared one reads the facade's shared
// instance; a test installs its own with setCurrent. Main thread only.

#include <cstdint>
#include <memory>

namespace quill {

class QuillStylusManager;

class QuillPenFacts {
public:
    virtual ~QuillPenFacts() = default;
    virtual std::uint32_t stylusModel() const = 0;
    virtual bool isStylusConnected() const = 0;
    virtual std::uint32_t getPressure() const = 0;
    virtual std::uint32_t unconnectedPressure() const = 0;
    virtual std::uint64_t writingStyle() const = 0;
    virtual double suggestionToEnableGesturesDelay() const = 0;

    static QuillPenFacts& current();
    // The facts of `manager` (a facade of the caller's own).
    static std::shared_ptr<QuillPenFacts> of(std::shared_ptr<QuillStylusManager> manager);
    // Null brings back the facade's.
    static void setCurrent(std::shared_ptr<QuillPenFacts> facts);
};

}  // namespace quill
