#pragma once
// One event about a screen touch or a pen, handed to the host with every delegate message
// about a pen or a touch. The touch and the pen are not owned.
//
// Threads: a touch's event stays with the engine after it is handed out, and the engine
// queue may reclassify it while the host reads it on the main thread; every field is
// atomic, so a reader never sees half a value.

#include <atomic>
#include <memory>

namespace pf {
class Touch;
}

namespace kestrel {

class NWKestrelPen;

// Touch types: a pen's own type is 2 or more.
namespace NWTouchType {
constexpr int unknown = 0;
constexpr int finger = 1;
}  // namespace NWTouchType

// Event kinds the engine fixes for touches.
namespace NWKestrelEventType {
constexpr int touchReclassified = 4;
constexpr int newTouch = 5;
}  // namespace NWKestrelEventType

class NWKestrelEvent final {
public:
    // A new event in a recycled block: a steady stream of events allocates nothing.
    static std::shared_ptr<NWKestrelEvent> create();

    bool isPen() const { return touchType_ > NWTouchType::finger; }

    std::shared_ptr<pf::Touch> touch() const { return touch_.load().lock(); }
    void setTouch(std::weak_ptr<pf::Touch> touch) { touch_ = std::move(touch); }
    std::shared_ptr<NWKestrelPen> pen() const { return pen_.load().lock(); }
    void setPen(std::weak_ptr<NWKestrelPen> pen) { pen_ = std::move(pen); }

    int type() const { return type_; }
    void setType(int type) { type_ = type; }
    int touchType() const { return touchType_; }
    // Keeps the type it replaces as the previous one.
    void setTouchType(int touchType) {
        previousTouchType_ = touchType_.exchange(touchType);
    }
    int previousTouchType() const { return previousTouchType_; }
    int button() const { return button_; }
    void setButton(int button) { button_ = button; }
    float pressure() const { return pressure_; }
    void setPressure(float pressure) { pressure_ = pressure; }
    float diameter() const { return diameter_; }
    void setDiameter(float diameter) { diameter_ = diameter; }
    double timestamp() const { return timestamp_; }
    void setTimestamp(double t) { timestamp_ = t; }
    double firstTimestamp() const { return firstTimestamp_; }
    void setFirstTimestamp(double t) { firstTimestamp_ = t; }

private:
    std::atomic<std::weak_ptr<pf::Touch>> touch_;
    std::atomic<std::weak_ptr<NWKestrelPen>> pen_;
    std::atomic<int> type_{0};
    std::atomic<int> touchType_{NWTouchType::unknown};
    std::atomic<int> previousTouchType_{NWTouchType::unknown};
    std::atomic<int> button_{0};
    std::atomic<float> pressure_{0};
    std::atomic<float> diameter_{0};
    std::atomic<double> timestamp_{0};
    std::atomic<double> firstTimestamp_{0};
};

} // namespace kestrel
