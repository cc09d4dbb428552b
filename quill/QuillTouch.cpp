/*
 * Gives each pen touch a corrected window position, a time and a pressure, in one cache keyed by
 * the screen touch's identifier. A lookup finds or makes the pen touch and syncs it; a sync that
 * sees a new event time sends the raw location through the band shift, the point corrector and the
 * tip offset. The result becomes the current position and the old one the previous. Cache,
 * corrector controller and orientation transforms are shared by all pen touches.
 */
#include "quill/QuillTouch.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "quill/QuillOffsetHelper.h"
#include "quill/QuillPenFacts.h"
#include "quill/QuillScreenFacts.h"

namespace quill {

namespace {

struct Transform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    pf::Point apply(pf::Point p) const {
        return {static_cast<float>(a * p.x + c * p.y + tx), static_cast<float>(b * p.x + d * p.y + ty)};
    }
    // Needs a determinant other than zero; the four orientation maps all have 1. The new
    // translation is the old one sent through the inverted matrix and negated.
    Transform inverted() const {
        const double det = a * d - b * c;
        Transform i{d / det, -b / det, -c / det, a / det, 0, 0};
        i.tx = -(i.a * tx + i.c * ty);
        i.ty = -(i.b * tx + i.d * ty);
        return i;
    }
};

// The sensor's fixed band drift: x moves 5·BX, y 10·BY.
constexpr Transform kBandTransform{0.002, 0, 0, -0.001, -1.0, 1.0};

// Gives -1 at x = 0 and 0 at x = 500; bandY gives 1 at y = 0 and 0 at y = 1000. So a point at (0,
// 0) shifts to (5, 10) and one at (500, 1000) stays.
double bandX(pf::Point p) { return kBandTransform.tx + kBandTransform.a * p.x + kBandTransform.c * p.y; }
double bandY(pf::Point p) { return kBandTransform.ty + kBandTransform.b * p.x + kBandTransform.d * p.y; }

struct OrientationTransforms {
    pf::Size portraitSize{0, 0};
    Transform byOrientation[4];

    // Rebuilds only when the portrait window size has changed. An orientation outside 1 to 4 gets
    // the identity, as if in portrait.
    const Transform& forOrientation(long orientation) {
        const pf::Size size = QuillScreenFacts::windowSizeInPortrait();
        if (size.width != portraitSize.width || size.height != portraitSize.height) rebuild(size);
        static const Transform identity;
        return orientation >= 1 && orientation <= 4 ? byOrientation[orientation - 1] : identity;
    }

    void rebuild(pf::Size size) {
        portraitSize = size;
        const double w = static_cast<float>(size.width);
        const double h = static_cast<float>(size.height);
        // Each maps portrait to the orientation of its index plus one. With w = 768 and h = 1024,
        // portrait (0, 0) goes to (0, 0), (768, 1024), (0, 768) and (1024, 0).
        byOrientation[0] = {1, 0, 0, 1, 0, 0};
        byOrientation[1] = {-1, 0, 0, -1, w, h};
        byOrientation[2] = {0, -1, 1, 0, 0, w};
        byOrientation[3] = {0, 1, -1, 0, h, 0};
    }
};

OrientationTransforms& transforms() {
    static OrientationTransforms shared;
    return shared;
}

using Cache = std::unordered_map<std::uint64_t, std::shared_ptr<QuillTouch>>;

const std::shared_ptr<Cache>& cacheHolder() {
    static const auto shared = std::make_shared<Cache>();
    return shared;
}

Cache& cache() { return *cacheHolder(); }

bool hasEnded(const pf::Touch& touch) {
    return touch.phase() == pf::TouchPhase::Ended || touch.phase() == pf::TouchPhase::Cancelled;
}

}  // namespace

QuillPointCorrectorController& QuillTouch::pointCorrectorController() {
    static QuillPointCorrectorController controller(pf::Device::current().machine());
    return controller;
}

// The smoothing arguments count only when a pen touch is made; a cached one keeps the corrector it
// has.
std::shared_ptr<QuillTouch> QuillTouch::quillTouchFor(const std::shared_ptr<pf::Touch>& touch,
                                                      bool lineSmoothingEnabled, float lineSmoothingAmount) {
    const auto found = cache().find(touch->identifier());
    std::shared_ptr<QuillTouch> quillTouch =
        found != cache().end() ? found->second : create(touch, lineSmoothingEnabled, lineSmoothingAmount);
    quillTouch->syncToTouchWithPressure(quillTouch->pressure(), *touch);
    return quillTouch;
}

std::shared_ptr<QuillTouch> QuillTouch::create(const std::shared_ptr<pf::Touch>& touch, bool lineSmoothingEnabled,
                                               float lineSmoothingAmount) {
    auto quillTouch = std::make_shared<QuillTouch>(Key{}, touch, lineSmoothingEnabled, lineSmoothingAmount);
    cacheQuillTouch(quillTouch, *touch);
    return quillTouch;
}

void QuillTouch::cacheQuillTouch(const std::shared_ptr<QuillTouch>& quillTouch, const pf::Touch& touch) {
    cache()[touch.identifier()] = quillTouch;
}

void QuillTouch::unCacheQuillTouchForUITouch(const pf::Touch& touch) { cache().erase(touch.identifier()); }

void QuillTouch::unCacheQuillTouchForUITouchAfterDelay(const pf::Touch& touch, double seconds) {
    // The callback captures the identifier alone, so it holds no touch while it waits.
    pf::RunLoop::main().performAfter(seconds, std::weak_ptr<Cache>(cacheHolder()), "QuillTouchUncache",
                                     [identifier = touch.identifier()] { cache().erase(identifier); });
}

bool QuillTouch::isCached(const pf::Touch& touch) { return cache().contains(touch.identifier()); }

QuillTouch::QuillTouch(Key, const std::shared_ptr<pf::Touch>& touch, bool lineSmoothingEnabled,
                       float lineSmoothingAmount)
    : embeddedUITouch_(touch), offsetHelper_(&QuillOffsetHelper::shared()) {
    const QuillPenFacts& facts = QuillPenFacts::current();
    pressure_ = facts.unconnectedPressure();
    // The shared controller gets the model, 0 without a pen, before it is asked for a corrector.
    // Without smoothing pointCorrector_ stays null and the position skips that step.
    pointCorrectorController().setQuillModel(facts.isStylusConnected() ? facts.stylusModel() : 0);
    if (lineSmoothingEnabled) {
        pointCorrector_ = pointCorrectorController().quillPointCorrectorWithLineSmoothingAmount(lineSmoothingAmount);
    }
}

void QuillTouch::setEmbeddedUITouch(const std::shared_ptr<pf::Touch>& touch) {
    const std::shared_ptr<pf::Touch> old = embeddedUITouch_;
    // The cache holds this object; keep it alive across the re-keying.
    const auto cached = cache().find(old->identifier());
    const std::shared_ptr<QuillTouch> self = cached != cache().end() ? cached->second : nullptr;
    // If this object is cached, both identifiers lead to it until the delay is over. Another pen
    // touch cached under the new touch is dropped in either case.
    unCacheQuillTouchForUITouchAfterDelay(*old, kUncacheDelay);
    unCacheQuillTouchForUITouch(*touch);
    if (self) cacheQuillTouch(self, *touch);
    previousEmbeddedTouch_ = old;
    embeddedUITouch_ = touch;
}

void QuillTouch::setPressure(std::uint32_t pressure) {
    const QuillPenFacts& facts = QuillPenFacts::current();
    const std::uint32_t model = facts.stylusModel();
    if ((model == 3 || model == 6) && pressure < facts.unconnectedPressure()) pressure = facts.unconnectedPressure();
    pressure_ = pressure;
}

void QuillTouch::syncToTouchWithPressure(std::uint32_t pressure, const pf::Touch& touch) {
    const double eventTime = embeddedUITouch_->timestamp();
    // A repeated call for the same event must not store the position again: the previous one would
    // be lost and the corrector would get the point twice. The time is stored first because the
    // corrector is given it. An ended or cancelled touch keeps its last position.
    if (std::fabs(timestamp_ - eventTime) > std::numeric_limits<double>::epsilon()) {
        timestamp_ = eventTime;
        if (!hasEnded(touch)) setQuillWindowPosition(embeddedUITouch_->locationInView(nullptr));
    }
    setPressure(pressure);
}

void QuillTouch::setQuillWindowPosition(pf::Point point) {
    const pf::Point corrected = calculateStylusOffsetAndAngleForPoint(point);
    const pf::Point old = quillWindowPosition_;
    quillWindowPosition_ = corrected;
    // The start value (-20, -20) marks a pen touch without a position. Its first point becomes the
    // previous one too, so the first step has no length instead of running from (0, 0).
    const bool fresh = previousQuillWindowPosition_.x < -19 && previousQuillWindowPosition_.y < -19;
    previousQuillWindowPosition_ = fresh ? corrected : old;
}

pf::Point QuillTouch::calculateStylusOffsetAndAngleForPoint(pf::Point point) {
    const Transform& orientation = transforms().forOrientation(QuillScreenFacts::statusBarOrientation());
    const pf::Point q{static_cast<float>(point.x - 5 * bandX(point)), static_cast<float>(point.y + 10 * bandY(point))};

    // The corrector works in portrait; it sees the point without the band shift.
    const pf::Point u = orientation.inverted().apply(q);
    pf::Point offset{0, 0};
    if (pointCorrector_) {
        // The band is evaluated again at the shifted point, so the shift comes off only nearly: in
        // orientation 1 a raw (0, 0) arrives as (5, 10) and is seen as about (0.05, 0.1).
        const pf::Point seen{static_cast<float>(u.x + 5 * bandX(u)), static_cast<float>(u.y - 10 * bandY(u))};
        offset = pointCorrector_->offsetForNewPoint(seen, timestamp_);
    }
    // The corrector's offset is added in portrait and turned back together with the point; the tip
    // offset is looked up for, and added to, the window position.
    pf::Point r = orientation.apply({u.x + offset.x, u.y + offset.y});
    if (offsetHelper_) {
        const pf::Point tip = offsetHelper_->positionalOffsetForPoint(r);
        r = {static_cast<float>(r.x + tip.x), static_cast<float>(r.y + tip.y)};
    }
    return r;
}

void QuillTouch::resetCorrectors() {
    if (pointCorrector_) pointCorrector_->resetCorrector();
}

pf::Point QuillTouch::locationInView(const pf::View* view) const {
    // Positions are stored in window coordinates, so a window gets them unchanged; for other views
    // the null source view stands for the window.
    if (!view || dynamic_cast<const pf::Window*>(view)) return quillWindowPosition_;
    return view->convertPointFromView(quillWindowPosition_, nullptr);
}

pf::Point QuillTouch::previousLocationInView(const pf::View* view) const {
    if (!view || dynamic_cast<const pf::Window*>(view)) return previousQuillWindowPosition_;
    return view->convertPointFromView(previousQuillWindowPosition_, nullptr);
}

}  // namespace quill
