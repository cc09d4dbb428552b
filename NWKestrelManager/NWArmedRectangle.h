#pragma once
// A time window, optionally tied to a screen rectangle and a pen, in which a touch may be
// taken for that pen (armed around a tip-down) or for a palm (a palm rectangle). Times are
// uptime seconds. The pen is owned while the window lives.

#include <memory>

#include "NWKestrelManager/NWKestrelPen.h"
#include "platform/values/Geometry.h"

namespace kestrel {

class NWArmedRectangle final {
public:
    static constexpr double kDefaultPreEventDuration = 0.1;
    static constexpr double kDefaultPostEventDuration = 0.6;

    NWArmedRectangle(std::shared_ptr<NWKestrelPen> pen, pf::Rect rect, unsigned type, double startTime, double endTime)
        : pen_(std::move(pen)), armedRectangle_(rect), type_(type), startTime_(startTime), endTime_(endTime) {}

    // Around the pen's last tip-down.
    static NWArmedRectangle armedTimeIntervalWithPen(const std::shared_ptr<NWKestrelPen>& pen) {
        return armedTimeIntervalWithPen(pen, kDefaultPreEventDuration, kDefaultPostEventDuration);
    }
    static NWArmedRectangle armedTimeIntervalWithPen(const std::shared_ptr<NWKestrelPen>& pen, double pre,
                                                     double post) {
        const double at = pen->lastTipDownTimestamp();
        return {pen, {}, static_cast<unsigned>(pen->type()), at - pre, at + post};
    }
    static NWArmedRectangle armedRectangleWithRect(pf::Rect rect, unsigned type, double startTime, double endTime) {
        return {nullptr, rect, type, startTime, endTime};
    }

    const std::shared_ptr<NWKestrelPen>& pen() const { return pen_; }
    const pf::Rect& armedRectangle() const { return armedRectangle_; }
    unsigned type() const { return type_; }
    double startTime() const { return startTime_; }
    double endTime() const { return endTime_; }

private:
    std::shared_ptr<NWKestrelPen> pen_;
    pf::Rect armedRectangle_;
    unsigned type_;
    double startTime_;
    double endTime_;
};

} // namespace kestrel
