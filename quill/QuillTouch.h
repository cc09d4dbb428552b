#pragma once
// One pen touch as the host sees it: follows a screen touch (replaced when a lost stroke is
// bridged to a new one), carries the pen's pressure and the touch's time, and gives the pen
// position after banding, point correction and tip-offset correction.
//
// Pen touches are cached by the identity of their screen touch: quillTouchFor answers the
// cached one or makes it; the palm rejector drops entries 3 s after their touch ended. The
// host may keep a pen touch longer. Main thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/Touch.h"
#include "platform/values/Geometry.h"
#include "quill/QuillPointCorrector.h"
#include "quill/QuillPointCorrectorController.h"

namespace pf {
class View;
}

namespace quill {

class QuillOffsetHelper;

class QuillTouch final {
    struct Key {};

public:
    static constexpr float kDefaultLineSmoothingAmount = 0.8f;
    static constexpr double kUncacheDelay = 3.0;

    // The cached pen touch of `touch`, else a new one; synced with its own pressure either way.
    static std::shared_ptr<QuillTouch> quillTouchFor(const std::shared_ptr<pf::Touch>& touch,
                                                     bool lineSmoothingEnabled = true,
                                                     float lineSmoothingAmount = kDefaultLineSmoothingAmount);
    // A new pen touch, cached under `touch` in place of any other.
    static std::shared_ptr<QuillTouch> create(const std::shared_ptr<pf::Touch>& touch, bool lineSmoothingEnabled = true,
                                              float lineSmoothingAmount = kDefaultLineSmoothingAmount);
    static void cacheQuillTouch(const std::shared_ptr<QuillTouch>& quillTouch, const pf::Touch& touch);
    static void unCacheQuillTouchForUITouch(const pf::Touch& touch);
    static void unCacheQuillTouchForUITouchAfterDelay(const pf::Touch& touch, double seconds);
    static bool isCached(const pf::Touch& touch);
    static QuillPointCorrectorController& pointCorrectorController();

    QuillTouch(Key, const std::shared_ptr<pf::Touch>& touch, bool lineSmoothingEnabled, float lineSmoothingAmount);

    const std::shared_ptr<pf::Touch>& touch() const { return embeddedUITouch_; }
    const std::shared_ptr<pf::Touch>& previousEmbeddedTouch() const { return previousEmbeddedTouch_; }
    // The pen follows `touch` from now on (a bridge); the old touch's cache entry goes after 3 s.
    void setEmbeddedUITouch(const std::shared_ptr<pf::Touch>& touch);

    std::uint32_t pressure() const { return pressure_; }
    // Script pens (models 3 and 6) never report below the unconnected pressure.
    void setPressure(std::uint32_t pressure);
    double timestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }
    // Window coordinates, before correction; keeps the old position as the previous one.
    void setQuillWindowPosition(pf::Point point);
    pf::Point quillWindowPosition() const { return quillWindowPosition_; }
    pf::Point previousQuillWindowPosition() const { return previousQuillWindowPosition_; }

    // Takes a newer event time of the touch and, unless it ended, its position; then `pressure`.
    [[gnu::hot]] void syncToTouchWithPressure(std::uint32_t pressure, const pf::Touch& touch);
    void resetCorrectors();

    // Window coordinates for null or a window; else in `view`.
    pf::Point locationInView(const pf::View* view) const;
    pf::Point previousLocationInView(const pf::View* view) const;

private:
    [[gnu::hot]] pf::Point calculateStylusOffsetAndAngleForPoint(pf::Point point);

    std::shared_ptr<pf::Touch> embeddedUITouch_;
    std::shared_ptr<pf::Touch> previousEmbeddedTouch_;
    std::uint32_t pressure_ = 0;
    std::shared_ptr<QuillPointCorrector> pointCorrector_;
    QuillOffsetHelper* offsetHelper_;
    double timestamp_ = 0;
    pf::Point quillWindowPosition_{0, 0};
    pf::Point previousQuillWindowPosition_{-20, -20};
};

}  // namespace quill
