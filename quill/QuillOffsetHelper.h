#pragma once
// The tip offset: the screen senses the pen at its transmitter, not its tip, so each pen touch
// is moved by an offset that grows with the transmitter-to-tip distance and shrinks as the pen
// stands up. Its direction is the writing angle: towards the palm the palm rejector last
// reported (a report lives 0.65 s), else a fixed angle of the writing style; it turns at most
// 60° a second with a palm and 32° without, and the pen's tilt at most 50° a second, so the
// offset never jumps. The state is shared by every touch (shared()); main thread only.

#include <memory>
#include <optional>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Timer.h"
#include "platform/values/Geometry.h"
#include "quill/QuillMotionManager.h"

namespace quill {

inline constexpr const char* kQuillPalmLocationNotification = "net.pellmark.QuillOffsetHelper.palmLocation";
// userInfo key of the palm location: an array of two numbers, x and y; absent means none.
inline constexpr const char* kQuillPalmLocationKey = "palmLocation";

class QuillOffsetHelper final : public std::enable_shared_from_this<QuillOffsetHelper> {
public:
    static constexpr double kPalmLocationLifetime = 0.65;
    static constexpr double kStylusAngleRate = 50.0;         // degrees per second
    static constexpr double kWritingAngleRatePalm = 60.0;    // degrees per second
    static constexpr double kWritingAngleRateNoPalm = 32.0;  // degrees per second

    // The one the touches share, listening for palm locations.
    static QuillOffsetHelper& shared();
    // Its own state over `motion`, at `pointsPerInch`; listens once startObservingPalmLocation ran.
    QuillOffsetHelper(QuillMotionManager& motion, double pointsPerInch);
    ~QuillOffsetHelper();
    QuillOffsetHelper(const QuillOffsetHelper&) = delete;
    QuillOffsetHelper& operator=(const QuillOffsetHelper&) = delete;

    void startObservingPalmLocation();

    void setDistanceBetweenTransmitterAndTipInInches(double inches) { distanceToTip_ = inches; }
    void setStylusHasAccelerometerSupport(bool supported) { hasAccelerometer_ = supported; }
    void setWritingStyle(unsigned long style) { writingStyle_ = style; }
    unsigned long writingStyle() const { return writingStyle_; }
    double writingAngle() const { return writingAngle_; }
    std::optional<pf::Point> palmLocation() const;

    // In radians: −78°, −45°, −12°, −102°, −135°, −168° for styles 0 to 5, else 0.
    static double fallbackFixedWritingAngle(unsigned long writingStyle);
    static double angleFromOrientation(long orientation);

    pf::Point positionalOffsetForPoint(pf::Point point);
    void updateWritingAngle();
    double dampenedWritingAngleFromNewAngle(double angle);
    double dampenedStylusAngleFromNewAngle(double angle);
    static double angleBetweenFirstPoint(pf::Point pen, pf::Point palm, long screenOrientation, long menuOrientation);
    static pf::Point calculateOffsetForAngle(float angle, float magnitude);
    static pf::Point convertOffset(pf::Point offset, long fromOrientation, long toMenuOrientation);

    void handlePalmLocationTimer();

private:
    void palmLocationReported(const pf::Notification& notification);
    long workingOrientation() const;

    QuillMotionManager& motion_;
    const double pointsPerInch_;
    double distanceToTip_ = 0;
    bool hasAccelerometer_ = false;
    unsigned long writingStyle_ = 1;
    pf::Point palm_{0, 0};
    pf::Point penPoint_{0, 0};
    double writingAngle_;
    double previousWritingAngle_;
    double lastWritingAngleUpdate_;
    double lastStylusAngleUpdate_;
    std::optional<float> previousStylusAngle_;
    std::shared_ptr<pf::Timer> palmTimer_;
    pf::NotificationCenter::ObserverToken palmObserver_;
};

}  // namespace quill
