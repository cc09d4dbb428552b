#pragma once
// The presentation remote's role towards the protocol handler: the running slide show's
// position, its slide list and the arrival of a slide's details and pictures (read back
// from the handler's slide cache). Held weakly (null while no remote is on screen), called
// on the main thread only. Calls with a default body are optional; the others are required.

#include <optional>
#include <string>

namespace trevlin {

class PresentationDelegate {
public:
    virtual ~PresentationDelegate() = default;

    // Servers announce any count; no show is paged, nor has its slides listed, beyond this many.
    static constexpr int kMaxSlideCount = 10000;

    // --- Presentation slide cache ---------------------------------------------------------
    // The server's text about the show, unchanged.
    virtual void gotPresentationInfo(const std::string& info) { (void)info; }
    // The desktop shows slide `index` (1-based) of `total`; 0 and 0 when the show ended.
    // `notes` is always nil from the handler: notes come with the slide details.
    virtual void notifyPresentationSlideChange(int index, int total, const std::optional<std::string>& notes) = 0;
    // The titles of all slides are stored.
    virtual void gotPresentationSlideList() = 0;
    // Notes, title, build-step count and any pictures of slide `index` are stored.
    virtual void gotSlideInfoForIndex(int index) { (void)index; }
};

} // namespace trevlin
