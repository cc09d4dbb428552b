#pragma once
// Plays the user: injects touches (taps, long presses, drags, multi-finger swipes and
// scrolls, pinches), shakes, typing, and alert answers into the shared Application, and
// reads back what is on screen (find a view, dump the visible tree). Tests drive it under a
// ManualClock; the app host drives it in real time from a script (execute()).
//
// Time: every gesture is a sequence of events kStep apart; between them the driver lets
// time pass through the Clockwork it was given (advancing a manual clock, or running the
// main run loop), so timers, delayed calls and animations fire where they would.
// A gesture (tap, long press, drag, pinch, press, hold, pick) keeps a timeline of its own:
// its events are stamped with its start plus the waits before them, and each wait is
// measured from the delivery of the event before it. A process starved between two events
// delivers them late but still stamped a tap apart, and runs between them only what was
// due within the wait after the first one's delivery: a tap stays a tap. Single events
// (down, move, up) are stamped when they are delivered.
// Coordinates are screen points. After every event the application's display pass runs.
// Main thread only.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/values/Geometry.h"

namespace pf {

class Touch;
class View;
class Window;

class InputDriver final {
public:
    // Lets `seconds` pass.
    using Clockwork = std::function<void(TimeInterval seconds)>;
    static constexpr TimeInterval kStep = 1.0 / 60;
    // A movement takes at most this many steps: a longer one takes longer steps. Each step
    // runs the app, and once the main run loop is told to stop, the steps left run at once.
    static constexpr int kMostSteps = 3600;
    // The steps a movement of `duration` seconds is made of: one per kStep, at least one.
    static int stepsFor(TimeInterval duration);
    // Fingers of one gesture stand this far apart, side by side.
    static constexpr double kFingerSpacing = 20;

    explicit InputDriver(Clockwork passTime);
    static Clockwork manualClock(ManualClock& clock);
    static Clockwork realTime();

    // --- Finding views (every window, front to back, each depth first; hidden ones too)
    std::shared_ptr<View> findByTag(int tag) const;
    std::shared_ptr<View> findByText(const std::string& text) const;
    std::shared_ptr<View> findByAccessibilityLabel(const std::string& label) const;
    std::shared_ptr<View> findByClass(const std::string& className) const;
    // The view's class name without namespace ("Label", "TrackpadView").
    static std::string className(const View& view);

    // --- Fingers, one event per call
    void down(const std::vector<Point>& points);
    // Moves the fingers down, in the order they came down (as many as given).
    void move(const std::vector<Point>& points);
    void up();
    // Lifts the fingers at these places in the order they came down; the others stay down.
    // Lifting every finger is up().
    void up(const std::vector<std::size_t>& fingers);
    // Force for fingers that come down from now on, and a move event for those down now.
    void setForce(double force, double maximumPossibleForce);
    std::size_t fingersDown() const { return fingers_.size(); }

    // --- Gestures
    void tap(Point point, int taps = 1, int fingers = 1);
    void longPress(Point point, TimeInterval duration, int fingers = 1);
    void drag(Point from, Point to, TimeInterval duration, int fingers = 1);
    void swipe(Point from, Point to, int fingers, TimeInterval duration = 0.15);
    // Two fingers dragging together.
    void scroll(Point from, Point to, TimeInterval duration);
    // Two fingers on a horizontal line through `center`, from one distance apart to another.
    void pinch(Point center, double fromDistance, double toDistance, TimeInterval duration);
    void shake();
    void wait(TimeInterval seconds);

    // Spins the wheels of the date picker tagged `tag` to `seconds`, as a person would;
    // false when no date picker with that tag is on screen (in a window, nothing hidden on
    // the way up) or it refuses (disabled).
    bool spin(int tag, TimeInterval seconds);

    // --- Labelled views: the first with that accessibility label that a tap at its centre
    // reaches (shown, in a window, not covered)
    std::optional<Point> centerOfLabel(const std::string& label) const;
    // A tap at its centre; false when no such view is on screen.
    bool press(const std::string& label);
    // A finger comes down at its centre and stays until up().
    bool hold(const std::string& label);
    // An entry of a pop-up, by its label (shown: in a window, nothing hidden on the way up;
    // it need not take touches). With fingers down, they move onto its centre and lift
    // there, as when a held finger slides onto a menu item; with none, a tap at its centre.
    bool pick(const std::string& label);
    // Whether pick(label) would find its entry now.
    bool showsEntry(const std::string& label) const;

    // --- Motion: the shared MotionSource's attitude, in radians.
    static void setAttitude(double yaw, double pitch, double roll);

    // --- Text and alerts
    bool type(const std::string& text);
    // Presses the tap of the button titled `title` on the front-most alert that has one.
    bool answerAlert(const std::string& title);

    // The visible tree: one line per view ("Class (x, y, w, h) tag=… text="…" hidden
    // selected"), indented by depth, hidden views without their subviews; then the alerts
    // and the keyboard.
    std::string dump() const;
    static std::string describe(const View& view);

    // --- Script commands, one per line; numbers are finite C-locale decimals, points are
    // screen points, times seconds; TAPS and FINGERS are whole numbers from 1 to 10, counts
    // and tags whole numbers. Blank lines and lines starting with '#' do nothing.
    //   tap X Y [TAPS] [FINGERS]          longpress X Y SECONDS [FINGERS]
    //   drag X1 Y1 X2 Y2 SECONDS [FINGERS]  scroll X1 Y1 X2 Y2 SECONDS   (two fingers)
    //   swipe X1 Y1 X2 Y2 FINGERS [SECONDS] pinch X Y FROM_DISTANCE TO_DISTANCE SECONDS
    //   shake                             wait SECONDS
    //   spin tag N SECONDS                (the date picker's count-down wheels)
    //   type TEXT (the rest of the line)  delete [COUNT]   return   dictate
    //   complete WORD                     select LOCATION LENGTH      paste TEXT
    //   press LABEL   hold LABEL   release   (a view by its accessibility label; release
    //                                      lifts every finger)
    //   pick LABEL                        (slide the held finger onto a pop-up entry and
    //                                      lift it there; with no finger down, tap it)
    //   attitude YAW PITCH ROLL           (degrees)   accel X Y Z   (g): the motion sensors
    //   volume [up | down | set LEVEL]    (the phone's volume buttons, or its level 0-1;
    //                                      prints the level)
    //   alert BUTTON TITLE                (answers the front-most alert with that button)
    //   dump                              (prints dump())
    //   find tag N | text T | label L | class NAME   (prints the view's dump line)
    // Returns the output text, or ok = false and "command: reason".
    struct Result {
        bool ok = true;
        std::string output;
    };
    Result execute(const std::string& line);
    // Runs every line of `in`, writing outputs to `out`; stops at the first failure.
    bool runScript(std::istream& in, std::ostream& out);

private:
    class Gesture;
    // The gesture's timeline, or the clock between gestures.
    TimeInterval now() const;
    void send(std::vector<std::shared_ptr<Touch>> touches);
    std::vector<Point> spread(Point center, int fingers) const;
    std::shared_ptr<Window> windowAt(Point point) const;
    std::shared_ptr<View> find(const std::function<bool(const View&)>& match) const;
    std::shared_ptr<View> entry(const std::string& label) const;

    Clockwork passTime_;
    struct Timeline {
        TimeInterval stamp;  // of the gesture's next event
        TimeInterval pace;   // the clock's time when that event is due
    };
    std::optional<Timeline> timeline_;
    std::vector<std::shared_ptr<Touch>> fingers_;
    double force_ = 0;
    double maximumForce_ = 0;
    TimeInterval lastUp_ = -1e9;
    Point lastUpPoint_;
    int tapCount_ = 0;
};

} // namespace pf
