// View's animation entry points: changes apply at once, completions wait on the Animator.
#include <vector>

#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"

namespace pf {

namespace {

// Settings gathered between begin and commit; they affect only when the stop handler runs and what
// it is given.
struct AnimationBlock {
    std::string animationID;
    std::string context;
    TimeInterval duration = 0.2;  // the platform's default for begin/commit blocks
    TimeInterval delay = 0;
    View::DidStopHandler didStop;
};

// Open begin/commit blocks, innermost last (main thread only).
std::vector<AnimationBlock>& openBlocks() {
    static std::vector<AnimationBlock> blocks;
    return blocks;
}

} // namespace

void View::animate(TimeInterval duration, TimeInterval delay, unsigned /*options*/,
                   const std::function<void()>& changes, std::function<void(bool)> completion) {
    // Run before the completion is scheduled, so animations started inside the changes are
    // scheduled ahead of this one. Without a completion nothing is scheduled.
    if (changes) changes();
    if (completion) Application::shared().animator().schedule(delay, duration, std::move(completion));
}

void View::animate(TimeInterval duration, const std::function<void()>& changes, std::function<void(bool)> completion) {
    animate(duration, 0, 0, changes, std::move(completion));
}

void View::beginAnimations(std::string animationID, std::string context) {
    AnimationBlock block;
    block.animationID = std::move(animationID);
    block.context = std::move(context);
    // Blocks nest: the setters below reach only the innermost open block, and an inner block
    // doesn't inherit the outer one's duration or delay.
    openBlocks().push_back(std::move(block));
}

void View::setAnimationDuration(TimeInterval duration) {
    // Outside a begin/commit pair the setting is ignored.
    if (!openBlocks().empty()) openBlocks().back().duration = duration;
}

void View::setAnimationDelay(TimeInterval delay) {
    if (!openBlocks().empty()) openBlocks().back().delay = delay;
}

void View::setAnimationCurve(unsigned) {}

void View::setAnimationDidStopHandler(DidStopHandler handler) {
    if (!openBlocks().empty()) openBlocks().back().didStop = std::move(handler);
}

void View::commitAnimations() {
    if (openBlocks().empty()) return;
    // Moved out and popped first, so the enclosing block, if there is one, becomes the current one
    // again.
    AnimationBlock block = std::move(openBlocks().back());
    openBlocks().pop_back();
    if (!block.didStop) return;
    // The handler keeps its own copy of the block, which outlives this call. With a delay of 0.5
    // and the default duration, it is due after 0.7 seconds.
    Application::shared().animator().schedule(
        block.delay, block.duration, [block](bool finished) { block.didStop(block.animationID, finished, block.context); });
}

} // namespace pf
