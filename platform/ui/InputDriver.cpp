/*
 * Plays touches, keys, motion, volume changes and alert answers into the running app, from direct
 * calls or from a script. runScript() passes lines to execute(), which checks the arguments and
 * calls the matching method. Gestures are built from down(), move(), up() and wait(), and their
 * events leave through send(). fingers_ holds the touches now down and outlives a call, so a hold
 * and its release can be separate commands. timeline_ is set while a gesture runs and gives its
 * events planned times in place of the clock's.
 */
#include "platform/ui/InputDriver.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

#include "platform/device/AudioSession.h"
#include "platform/device/Motion.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Text.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace pf {

namespace {

// A new finger within this time and distance of the last lift continues its tap count.
constexpr TimeInterval kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 40;
constexpr TimeInterval kTapHold = 0.05;
// Shorter than kMultiTapInterval, so the taps of one tap() call count up as 1, 2, 3.
constexpr TimeInterval kTapGap = 0.1;

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

std::string quoted(const std::string& text) { return View::quotedForInspection(text); }

void describeTree(const View& view, int depth, std::string& out) {
    out += std::string(std::size_t(depth) * 2, ' ') + InputDriver::describe(view) + "\n";
    // A hidden view gets its own line, but nothing below it is listed.
    if (view.isHidden()) return;
    for (const auto& sub : view.subviews()) describeTree(*sub, depth + 1, out);
}

} // namespace

// Holds the driver to the gesture's timeline while it lives; a gesture made of gestures (a
// press is a tap) keeps the outer one's.
class InputDriver::Gesture final {
public:
    // outer_ is read before timeline_ is set: the gesture that finds no timeline starts one, and
    // the destructor of that same gesture ends it. An inner gesture leaves both steps alone.
    explicit Gesture(InputDriver& driver) : driver_(driver), outer_(!driver.timeline_) {
        if (!outer_) return;
        const TimeInterval start = Clock::uptime();
        // The two times start equal and then part: stamp is the time written into events, pace is
        // the clock time at which the next event is due.
        driver_.timeline_ = Timeline{start, start};
    }
    ~Gesture() {
        if (outer_) driver_.timeline_.reset();
    }
    Gesture(const Gesture&) = delete;
    Gesture& operator=(const Gesture&) = delete;

private:
    InputDriver& driver_;
    const bool outer_;
};

InputDriver::InputDriver(Clockwork passTime) : passTime_(std::move(passTime)) {}

// Inside a gesture this is the planned time, so the events of a drag stay evenly spaced even when
// the app is slow to handle one of them.
TimeInterval InputDriver::now() const { return timeline_ ? timeline_->stamp : Clock::uptime(); }

// The returned function keeps a reference to the clock, so the clock must outlive the driver that
// uses it.
InputDriver::Clockwork InputDriver::manualClock(ManualClock& clock) {
    return [&clock](TimeInterval seconds) { clock.advance(seconds); };
}

InputDriver::Clockwork InputDriver::realTime() {
    return [](TimeInterval seconds) {
        // A stop ends the wait early but belongs to the loop that runs the app: ask again.
        if (RunLoop::main().runUntil(Clock::uptime() + seconds)) RunLoop::main().stop();
    };
}

std::string InputDriver::className(const View& view) {
    const char* mangled = typeid(view).name();
    int status = 0;
    // The demangler allocates the name with malloc, hence the free() below; on failure it returns
    // null, which free() accepts, and the mangled name is used.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Keeps what follows the last scope, so pf::DatePicker is matched and printed as DatePicker.
    if (const auto scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
    return name;
}

// Searches depth first, a view before its subviews, and returns the first match. Hidden views are
// offered to `match` as well, so a caller that needs a visible one must test for that itself.
std::shared_ptr<View> InputDriver::find(const std::function<bool(const View&)>& match) const {
    Application::shared().updateDisplay();  // what is found is where the user would see it
    std::function<std::shared_ptr<View>(const std::shared_ptr<View>&)> search = [&](const std::shared_ptr<View>& v) {
        if (match(*v)) return v;
        for (const auto& sub : v->subviews()) {
            if (auto hit = search(sub)) return hit;
        }
        return std::shared_ptr<View>();
    };
    auto windows = Application::shared().windows();
    // Windows are tried from last to first, as in windowAt(), so a match in a later window wins
    // over one in an earlier window.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (auto hit = search(*it)) return hit;
    }
    return nullptr;
}

std::shared_ptr<View> InputDriver::findByTag(int tag) const {
    return find([tag](const View& v) { return v.tag() == tag; });
}

std::shared_ptr<View> InputDriver::findByText(const std::string& text) const {
    return find([&](const View& v) { return v.inspectionText() == text; });
}

std::shared_ptr<View> InputDriver::findByAccessibilityLabel(const std::string& label) const {
    return find([&](const View& v) { return v.accessibilityLabel() == label; });
}

std::shared_ptr<View> InputDriver::findByClass(const std::string& name) const {
    return find([&](const View& v) { return className(v) == name; });
}

std::shared_ptr<Window> InputDriver::windowAt(Point point) const {
    auto windows = Application::shared().windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        // Points given to the driver are screen points, while hitTest() wants them relative to the
        // window, so the frame's origin is taken off.
        const Point local{point.x - (*it)->frame().origin.x, point.y - (*it)->frame().origin.y};
        if ((*it)->hitTest(local, nullptr)) return *it;
    }
    // A point that hits nothing goes to the key window. That may be null, which down() checks for.
    return Application::shared().keyWindow();
}

void InputDriver::send(std::vector<std::shared_ptr<Touch>> touches) {
    if (touches.empty()) return;
    Application::shared().updateDisplay();
    Event event(EventType::Touches, EventSubtype::None, now(), std::move(touches));
    // The pace restarts at the real moment of delivery, before the app handles the event. Time
    // spent in the handler therefore counts towards the next wait: with 0.02 s of handling, a wait
    // of 0.05 s passes only 0.03 s.
    if (timeline_) timeline_->pace = Clock::uptime();
    Application::shared().sendEvent(event);
    Application::shared().updateDisplay();
}

void InputDriver::down(const std::vector<Point>& points) {
    if (points.empty()) return;
    // Read once, so all fingers in the event carry the same time.
    const TimeInterval now = this->now();
    const Point first = points.front();
    // The tap count is settled by the first finger of a gesture; fingers added later take the same
    // count.
    if (fingers_.empty()) {
        // Both limits must hold: after a lift at 10.00 s at (100, 100), a finger at 10.30 s at
        // (120, 110) is 0.30 s and about 22 points away, so the count goes up. At 10.40 s it would
        // start again at 1.
        const bool repeat = now - lastUp_ <= kMultiTapInterval &&
                            std::hypot(first.x - lastUpPoint_.x, first.y - lastUpPoint_.y) <= kMultiTapDistance;
        tapCount_ = repeat ? tapCount_ + 1 : 1;
    }
    Application::shared().updateDisplay();
    // Further fingers belong to the window of the first one, even when they come down over another
    // window.
    auto window = fingers_.empty() ? windowAt(first) : fingers_.front()->window();
    if (!window) return;
    const Point origin = window->frame().origin;
    // The event carries all the fingers, so those already down are marked as not moving; otherwise
    // they would repeat the phase of their last event.
    for (const auto& finger : fingers_) finger->update(TouchPhase::Stationary, finger->locationInView(nullptr), now);
    for (const Point& p : points) {
        auto touch = std::make_shared<Touch>(window, Point{p.x - origin.x, p.y - origin.y}, now, tapCount_);
        touch->setForce(force_, maximumForce_);
        fingers_.push_back(std::move(touch));
    }
    send(fingers_);
}

// Points are paired with fingers by index, in the order the fingers came down. Fingers without a
// point stay where they are, and points without a finger are ignored.
void InputDriver::move(const std::vector<Point>& points) {
    const TimeInterval now = this->now();
    for (std::size_t i = 0; i < fingers_.size(); ++i) {
        auto& finger = fingers_[i];
        if (i < points.size()) {
            const Point origin = finger->window() ? finger->window()->frame().origin : Point{};
            finger->update(TouchPhase::Moved, {points[i].x - origin.x, points[i].y - origin.y}, now);
        } else {
            finger->update(TouchPhase::Stationary, finger->locationInView(nullptr), now);
        }
    }
    send(fingers_);
}

void InputDriver::up() {
    if (fingers_.empty()) return;
    const TimeInterval now = this->now();
    for (const auto& finger : fingers_) finger->update(TouchPhase::Ended, finger->locationInView(nullptr), now);
    // The list is emptied before the event goes out, so code that runs during delivery and comes
    // back to the driver finds no finger down.
    auto lifted = std::move(fingers_);
    fingers_.clear();
    lastUp_ = now;
    const Point origin = lifted.front()->window() ? lifted.front()->window()->frame().origin : Point{};
    const Point at = lifted.front()->locationInView(nullptr);
    // The touch gives its place in its window; adding the window's origin makes it a screen point
    // again, which is what down() compares the next tap with.
    lastUpPoint_ = {at.x + origin.x, at.y + origin.y};
    send(std::move(lifted));
}

// Indices past the last finger are ignored and a repeated index counts once.
void InputDriver::up(const std::vector<std::size_t>& fingers) {
    std::vector<bool> lifting(fingers_.size(), false);
    for (std::size_t i : fingers) {
        if (i < lifting.size()) lifting[i] = true;
    }
    // When no finger would stay, up() does the work, because it also records the time and place of
    // the lift for tap counting. A partial lift leaves that record as it was.
    if (std::find(lifting.begin(), lifting.end(), false) == lifting.end()) {
        up();
        return;
    }
    const TimeInterval now = this->now();
    // The event keeps the whole set, lifted fingers as Ended and the others as Stationary, while
    // fingers_ goes on with just the ones that stay.
    std::vector<std::shared_ptr<Touch>> event = fingers_;
    std::vector<std::shared_ptr<Touch>> staying;
    for (std::size_t i = 0; i < fingers_.size(); ++i) {
        const auto& finger = fingers_[i];
        finger->update(lifting[i] ? TouchPhase::Ended : TouchPhase::Stationary, finger->locationInView(nullptr), now);
        if (!lifting[i]) staying.push_back(finger);
    }
    fingers_ = std::move(staying);
    send(std::move(event));
}

// The force is kept for fingers that come down later. Fingers already down send a move on the
// spot, which is how the app hears of the change.
void InputDriver::setForce(double force, double maximumPossibleForce) {
    force_ = force;
    maximumForce_ = maximumPossibleForce;
    if (fingers_.empty()) return;
    const TimeInterval now = this->now();
    for (const auto& finger : fingers_) {
        finger->setForce(force, maximumPossibleForce);
        finger->update(TouchPhase::Moved, finger->locationInView(nullptr), now);
    }
    send(fingers_);
}

std::vector<Point> InputDriver::spread(Point center, int fingers) const {
    std::vector<Point> points;
    for (int i = 0; i < fingers; ++i) {
        // Centres the row on the given point: two fingers sit half a spacing to either side, three
        // sit at minus one, zero and plus one spacing.
        points.push_back({center.x + (i - (fingers - 1) / 2.0) * kFingerSpacing, center.y});
    }
    return points;
}

void InputDriver::wait(TimeInterval seconds) {
    if (seconds <= 0) return;
    // Outside a gesture there is no schedule to keep, so the full time is passed.
    if (!timeline_) {
        passTime_(seconds);
        return;
    }
    // The stamp advances by the whole amount whatever the clock did, so the next event's time is
    // the planned one even if less time really passes below.
    timeline_->stamp += seconds;
    timeline_->pace += seconds;
    // A stall since the last delivery is not made up for by running early what the app set
    // for later: the next event comes at once.
    if (const TimeInterval left = timeline_->pace - Clock::uptime(); left > 0) passTime_(left);
}

// The lower bound of one step makes a drag of 0 seconds still move to its end point before
// lifting; it also keeps the callers' division by the count valid.
int InputDriver::stepsFor(TimeInterval duration) {
    // Bounded before the cast, which past an int's range is no count at all.
    return int(std::clamp(std::round(duration / kStep), 1.0, double(kMostSteps)));
}

void InputDriver::tap(Point point, int taps, int fingers) {
    // One timeline spans all the taps: two taps go down at 0 and 0.15 s and lift at 0.05 and 0.20
    // s, so the second starts 0.10 s after the first lift and counts as a repeat.
    const Gesture gesture(*this);
    for (int i = 0; i < taps; ++i) {
        if (i > 0) wait(kTapGap);
        down(spread(point, fingers));
        wait(kTapHold);
        up();
    }
}

void InputDriver::longPress(Point point, TimeInterval duration, int fingers) {
    const Gesture gesture(*this);
    down(spread(point, fingers));
    // No moves are sent while holding; passing the time is what lets the app's own timers run.
    wait(duration);
    up();
}

void InputDriver::drag(Point from, Point to, TimeInterval duration, int fingers) {
    const Gesture gesture(*this);
    down(spread(from, fingers));
    const int steps = stepsFor(duration);
    for (int k = 1; k <= steps; ++k) {
        // Waiting comes before moving, so the first move is one step after the touch-down and the
        // last reaches the end point at the full duration. Four steps from x = 0 to 100 give 25,
        // 50, 75 and 100. The lift follows with the same time as the last move.
        wait(duration / steps);
        move(spread(lerp(from, to, double(k) / steps), fingers));
    }
    up();
}

void InputDriver::swipe(Point from, Point to, int fingers, TimeInterval duration) { drag(from, to, duration, fingers); }

void InputDriver::scroll(Point from, Point to, TimeInterval duration) { drag(from, to, duration, 2); }

void InputDriver::pinch(Point center, double fromDistance, double toDistance, TimeInterval duration) {
    const Gesture gesture(*this);
    // The distance is between the two fingers: 100 around x = 200 puts them at 150 and 250.
    auto pair = [center](double distance) {
        return std::vector<Point>{{center.x - distance / 2, center.y}, {center.x + distance / 2, center.y}};
    };
    down(pair(fromDistance));
    const int steps = stepsFor(duration);
    for (int k = 1; k <= steps; ++k) {
        wait(duration / steps);
        // Computed from the start distance each time, so rounding does not add up: from 100 to 200
        // in four steps gives 125, 150, 175 and 200.
        move(pair(fromDistance + (toDistance - fromDistance) * k / steps));
    }
    up();
}

void InputDriver::shake() {
    auto& app = Application::shared();
    // A shake is a began and an ended event sent back to back, with no time passed between them.
    app.sendEvent(Event(EventType::Motion, EventSubtype::MotionShake, Clock::uptime(), {}, MotionPhase::Began));
    app.sendEvent(Event(EventType::Motion, EventSubtype::MotionShake, Clock::uptime(), {}, MotionPhase::Ended));
    app.updateDisplay();
}

namespace {

Point centerInWindow(const View& view) { return view.convertPointToView(view.bounds().center(), nullptr); }

// Whether a tap at the view's centre reaches it (or something inside it): in a window,
// nothing hidden on the way up, not covered and not moved off the screen.
bool reachable(const View& view) {
    auto window = view.window();
    if (!window) return false;
    for (const View* v = &view; v; v = v->superview().get()) {
        if (v->isHidden()) return false;
    }
    auto hit = window->hitTest(centerInWindow(view), nullptr);
    // The hit may be a part of the view, such as a label inside a button. A hit on an ancestor or
    // on a view lying over it does not count.
    return hit && (hit.get() == &view || hit->isDescendantOfView(&view));
}

} // namespace

std::optional<Point> InputDriver::centerOfLabel(const std::string& label) const {
    // Reachability is part of the match, not a check afterwards, so a hidden or covered view with
    // the same label does not end the search before one that can be tapped.
    auto view = find([&label](const View& v) { return v.accessibilityLabel() == label && reachable(v); });
    if (!view) return std::nullopt;
    return centerInWindow(*view);
}

bool InputDriver::press(const std::string& label) {
    const auto point = centerOfLabel(label);
    if (!point) return false;
    tap(*point);
    return true;
}

bool InputDriver::hold(const std::string& label) {
    const auto point = centerOfLabel(label);
    if (!point) return false;
    const Gesture gesture(*this);
    // The finger is left down when this returns. fingers_ keeps it for a later pick() or up(),
    // although the timeline ends with this call.
    down({*point});
    wait(kStep);
    return true;
}

// Asks less than reachable(): the view must be in a window with nothing hidden on the way up, but
// there is no hit test, so a covered entry is found too.
std::shared_ptr<View> InputDriver::entry(const std::string& label) const {
    return find([&label](const View& v) {
        if (v.accessibilityLabel() != label || !v.window()) return false;
        for (const View* up = &v; up; up = up->superview().get()) {
            if (up->isHidden()) return false;
        }
        return true;
    });
}

bool InputDriver::showsEntry(const std::string& label) const { return entry(label) != nullptr; }

bool InputDriver::pick(const std::string& label) {
    const auto view = entry(label);
    if (!view) return false;
    const Point point = centerInWindow(*view);
    // With no finger down, an entry is chosen by a tap. After hold() the finger already down
    // slides to the entry and lifts there.
    if (fingers_.empty()) {
        tap(point);
        return true;
    }
    const Gesture gesture(*this);
    // All the held fingers go to the same point; with fewer points than fingers, move() would
    // leave the rest behind.
    move(std::vector<Point>(fingers_.size(), point));
    wait(kStep);
    up();
    return true;
}

void InputDriver::setAttitude(double yaw, double pitch, double roll) {
    auto source = MotionSource::shared();
    // The current motion is read first and only its attitude replaced, so the other readings keep
    // their values.
    DeviceMotion motion = source->deviceMotion();
    // The arguments change order here: this method takes yaw, pitch, roll and the factory takes
    // roll, pitch, yaw. The angles are in radians; the script command converts from degrees.
    motion.attitude = Attitude::fromEulerAngles(roll, pitch, yaw);
    source->setDeviceMotion(motion);
}

bool InputDriver::spin(int tag, TimeInterval seconds) {
    // Only the first view with the tag is considered. If it is not a date picker the cast gives
    // null and the call fails, even when a picker elsewhere has the same tag.
    auto picker = std::dynamic_pointer_cast<DatePicker>(findByTag(tag));
    if (!picker || !picker->window()) return false;
    for (std::shared_ptr<View> v = picker; v; v = v->superview()) {
        if (v->isHidden()) return false;
    }
    // The picker itself refuses when it is disabled or takes no touches, and that answer is passed
    // on.
    const bool spun = picker->spinTo(seconds);
    Application::shared().updateDisplay();
    return spun;
}

bool InputDriver::type(const std::string& text) {
    const bool typed = Application::shared().keyboard().type(text);
    Application::shared().updateDisplay();
    return typed;
}

bool InputDriver::answerAlert(const std::string& title) {
    const auto alerts = Application::shared().visibleAlerts();
    // Later alerts are asked first, and the first button with the title is clicked. The method
    // returns right after the click, so the lists are not walked further once the app has reacted.
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) {
        for (int i = 0; i < (*it)->numberOfButtons(); ++i) {
            if ((*it)->buttonTitleAtIndex(i) != title) continue;
            (*it)->clickButtonAtIndex(i);
            Application::shared().updateDisplay();
            return true;
        }
    }
    return false;
}

// Properties at their default are left out to keep the line short: a new date picker with no label
// or text reads "DatePicker (0, 0, 320, 216) countDown=60".
std::string InputDriver::describe(const View& view) {
    const Rect f = view.frame();
    std::string line = className(view) + formatC(" (%g, %g, %g, %g)", f.origin.x, f.origin.y, f.size.width, f.size.height);
    if (view.tag() != 0) line += formatC(" tag=%d", view.tag());
    if (!view.accessibilityLabel().empty()) line += " label=" + quoted(view.accessibilityLabel());
    const std::string text = view.inspectionText();
    if (!text.empty()) line += " text=" + quoted(text);
    if (view.isHidden()) line += " hidden";
    if (view.alpha() < 1) line += formatC(" alpha=%g", view.alpha());
    const std::string flags = view.inspectionFlags();
    if (!flags.empty()) line += " " + flags;
    return line;
}

std::string InputDriver::dump() const {
    auto& app = Application::shared();
    app.updateDisplay();
    std::string out;
    // Windows are listed first to last, the reverse of the search order in find(), so the first
    // match in a dump is not always the view a lookup returns.
    for (const auto& window : app.windows()) describeTree(*window, 0, out);
    for (const auto& alert : app.visibleAlerts()) {
        out += "AlertView title=" + quoted(alert->title()) + " message=" + quoted(alert->message());
        if (alert->tag() != 0) out += formatC(" tag=%d", alert->tag());
        out += " buttons=[";
        for (int i = 0; i < alert->numberOfButtons(); ++i) out += (i ? ", " : "") + quoted(alert->buttonTitleAtIndex(i));
        out += "]\n";
    }
    if (app.keyboard().isVisible()) {
        const Rect f = app.keyboard().frame();
        out += formatC("Keyboard (%g, %g, %g, %g)\n", f.origin.x, f.origin.y, f.size.width, f.size.height);
    }
    return out;
}

namespace {

// What follows the command word and the one space after it, spaces included: a person types
// exactly that. Only the line's end is not part of it.
std::string typedText(const std::string& rawLine, const std::string& command) {
    // Only whitespace can stand before the command, which is the line's first word, so the first
    // match is the command itself.
    const auto word = rawLine.find(command);
    // The one is for the separating space: two spaces before "hi" give " hi". For a bare "type"
    // the start would be 5 in a string of 4, where substr() throws; the bound makes it 4 and the
    // text empty.
    std::string text = rawLine.substr(std::min(rawLine.size(), word + command.size() + 1));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// A keyboard makes text: a NUL or bytes that are not UTF-8 are no keystrokes, and the stores
// that keep a field's text refuse them.
bool typeable(std::string_view text) { return isValidUtf8(text) && text.find('\0') == std::string_view::npos; }
constexpr const char* kNotTypeable = "TEXT is not text a keyboard types (a NUL, or bytes that are not UTF-8)";

// Fingers or taps of one gesture: a hand's worth, as a touch screen follows them.
constexpr int kMostFingers = 10;
constexpr int kMostTaps = 10;
constexpr int kMostInt = std::numeric_limits<int>::max();

// nan and the infinities are no amount of anything: a wait or a place made of them never ends
// or lands nowhere.
std::optional<double> scriptNumber(std::string_view word) {
    const auto value = parseDouble(word);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// A count as an int: a whole number from `least` to `most` (the cast of anything else is
// undefined).
std::optional<int> wholeNumber(double value, int least, int most) {
    // Written as a negated range test so that nan, which fails any comparison, is refused too. A
    // value such as 2.5 is inside the range but differs from its truncation, 2.
    if (!(value >= least && value <= most) || value != std::trunc(value)) return std::nullopt;
    return int(value);
}

} // namespace

// Blank lines and lines starting with # succeed without output. The command and its arguments are
// read from the trimmed line, while the commands that enter text go back to rawLine, where the
// spaces still are.
InputDriver::Result InputDriver::execute(const std::string& rawLine) {
    const std::string line(trimWhitespace(rawLine));
    if (line.empty() || line[0] == '#') return {};
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in, rest);
    const std::string text(trimWhitespace(rest));
    std::vector<double> numbers;
    // One word that is not a number clears this and stops the parsing, which makes need() fail
    // whatever was collected. Commands that take words do not look at it.
    bool numeric = true;
    for (const auto& word : splitFields(text, ' ')) {
        if (word.empty()) continue;
        auto value = scriptNumber(word);
        if (!value) {
            numeric = false;
            break;
        }
        numbers.push_back(*value);
    }
    auto need = [&](std::size_t min, std::size_t max) { return numeric && numbers.size() >= min && numbers.size() <= max; };
    auto arg = [&](std::size_t i, double fallback) { return i < numbers.size() ? numbers[i] : fallback; };
    auto fail = [&](const std::string& why) { return Result{false, command + ": " + why}; };
    // Number i of the line (1 when not given) as a count of taps or fingers.
    auto count = [&](std::size_t i, const char* name, int most, int& out) -> std::optional<Result> {
        // An argument left out reads as 1 and passes. `out` is written only when the number is
        // accepted.
        const auto whole = wholeNumber(arg(i, 1), 1, most);
        if (!whole) return fail(formatC("%s is a whole number from 1 to %d, got: %g", name, most, arg(i, 1)));
        out = *whole;
        return std::nullopt;
    };
    // Time runs one way: a negative duration would do the gesture at once.
    auto duration = [&](std::size_t i) -> std::optional<Result> {
        // A missing duration reads as 0 and passes; a command with an optional one supplies its
        // own default later.
        if (arg(i, 0) >= 0) return std::nullopt;
        return fail(formatC("SECONDS is 0 or more, got: %g", arg(i, 0)));
    };
    // A word after a command that takes none may be meant for something it does not do.
    auto nothingMore = [&]() -> std::optional<Result> {
        if (text.empty()) return std::nullopt;
        return fail("takes nothing, got: " + text);
    };
    int taps = 1;
    int fingers = 1;
    // A finger cannot come down off the glass: the points a gesture names must be on it.
    auto offScreen = [&](std::size_t points) -> std::optional<Result> {
        const Rect screen = Screen::main().bounds();
        // Only the leading pairs are points: for one point the loop stops after X and Y, so a
        // tap's TAPS and FINGERS are not taken for a second one.
        for (std::size_t i = 0; i + 1 < 2 * points && i + 1 < numbers.size(); i += 2) {
            const Point point{numbers[i], numbers[i + 1]};
            // The right and bottom edges are outside: on a screen 320 points wide, 319 passes and
            // 320 is refused.
            if (point.x >= 0 && point.y >= 0 && point.x < screen.width() && point.y < screen.height()) continue;
            return fail(formatC("(%g, %g) is outside the screen (%g x %g points)", point.x, point.y, screen.width(),
                                screen.height()));
        }
        return std::nullopt;
    };

    if (command == "tap") {
        if (!need(2, 4)) return fail("usage: tap X Y [TAPS] [FINGERS]");
        // These checks return a Result only to refuse, which ends the command before anything is
        // sent. need() has to come first, since numbers[0] and numbers[1] are read below without a
        // bounds check.
        if (auto refused = offScreen(1)) return *refused;
        if (auto refused = count(2, "TAPS", kMostTaps, taps)) return *refused;
        if (auto refused = count(3, "FINGERS", kMostFingers, fingers)) return *refused;
        tap({numbers[0], numbers[1]}, taps, fingers);
    } else if (command == "longpress") {
        if (!need(3, 4)) return fail("usage: longpress X Y SECONDS [FINGERS]");
        if (auto refused = offScreen(1)) return *refused;
        if (auto refused = duration(2)) return *refused;
        if (auto refused = count(3, "FINGERS", kMostFingers, fingers)) return *refused;
        longPress({numbers[0], numbers[1]}, numbers[2], fingers);
    } else if (command == "drag") {
        if (!need(5, 6)) return fail("usage: drag X1 Y1 X2 Y2 SECONDS [FINGERS]");
        if (auto refused = offScreen(2)) return *refused;
        if (auto refused = duration(4)) return *refused;
        if (auto refused = count(5, "FINGERS", kMostFingers, fingers)) return *refused;
        drag({numbers[0], numbers[1]}, {numbers[2], numbers[3]}, numbers[4], fingers);
    } else if (command == "scroll") {
        if (!need(5, 5)) return fail("usage: scroll X1 Y1 X2 Y2 SECONDS");
        if (auto refused = offScreen(2)) return *refused;
        if (auto refused = duration(4)) return *refused;
        scroll({numbers[0], numbers[1]}, {numbers[2], numbers[3]}, numbers[4]);
    } else if (command == "swipe") {
        // The order differs from drag: FINGERS comes first and is required, SECONDS is last and
        // may be left out.
        if (!need(5, 6)) return fail("usage: swipe X1 Y1 X2 Y2 FINGERS [SECONDS]");
        if (auto refused = offScreen(2)) return *refused;
        if (auto refused = count(4, "FINGERS", kMostFingers, fingers)) return *refused;
        if (auto refused = duration(5)) return *refused;
        swipe({numbers[0], numbers[1]}, {numbers[2], numbers[3]}, fingers, arg(5, 0.15));
    } else if (command == "pinch") {
        if (!need(5, 5)) return fail("usage: pinch X Y FROM_DISTANCE TO_DISTANCE SECONDS");
        if (auto refused = offScreen(1)) return *refused;
        if (auto refused = duration(4)) return *refused;
        pinch({numbers[0], numbers[1]}, numbers[2], numbers[3], numbers[4]);
    } else if (command == "wait") {
        if (!need(1, 1)) return fail("usage: wait SECONDS");
        if (auto refused = duration(0)) return *refused;
        wait(numbers[0]);
    } else if (command == "spin") {
        std::vector<std::string> words;
        for (auto& word : splitFields(text, ' ')) {
            if (!word.empty()) words.push_back(std::move(word));
        }
        // Each step is empty when the one before it failed, so the single test of `seconds` covers
        // the word count, the word "tag" and both numbers. It also makes *tag valid afterwards.
        const auto number = words.size() == 3 && words[0] == "tag" ? scriptNumber(words[1]) : std::nullopt;
        // Tag 0 is every view's that was given none.
        const auto tag = number ? wholeNumber(*number, 1, kMostInt) : std::nullopt;
        const auto seconds = tag ? scriptNumber(words[2]) : std::nullopt;
        if (!seconds) return fail("usage: spin tag N SECONDS");
        if (!spin(*tag, *seconds)) return fail(formatC("no date picker with tag %d can be spun", *tag));
    } else if (command == "shake") {
        if (auto refused = nothingMore()) return *refused;
        shake();
    } else if (command == "type") {
        // Taken from rawLine, because `text` is trimmed and would lose spaces that are meant to be
        // typed.
        const std::string typed = typedText(rawLine, command);
        if (!typeable(typed)) return fail(kNotTypeable);
        if (!type(typed)) return fail("no text field is first responder");
    } else if (command == "delete" || command == "return" || command == "dictate" || command == "complete" ||
               command == "select") {
        auto& keyboard = Application::shared().keyboard();
        bool done = false;
        if (command == "delete") {
            const auto times = need(0, 1) ? wholeNumber(arg(0, 1), 0, kMostInt) : std::nullopt;
            if (!times) return fail("usage: delete [COUNT]");
            // Starts as true so that "delete 0" succeeds without asking the keyboard; the loop
            // then stops at the first deletion the keyboard refuses.
            done = true;
            for (int i = 0; i < *times && done; ++i) done = keyboard.deleteBackward();
        } else if (command == "return") {
            if (auto refused = nothingMore()) return *refused;
            done = keyboard.pressReturn();
        } else if (command == "dictate") {
            if (auto refused = nothingMore()) return *refused;
            done = keyboard.dictate();
        } else if (command == "complete") {
            if (text.empty()) return fail("usage: complete WORD");
            if (!typeable(text)) return fail(kNotTypeable);
            done = keyboard.complete(text);
        } else {
            // need() guards the indexing, and `length` is set only when `location` is, so testing
            // `length` alone covers both.
            const auto location = need(2, 2) ? wholeNumber(numbers[0], 0, kMostInt) : std::nullopt;
            const auto length = location ? wholeNumber(numbers[1], 0, kMostInt) : std::nullopt;
            if (!length) return fail("usage: select LOCATION LENGTH");
            done = keyboard.select(std::size_t(*location), std::size_t(*length));
        }
        Application::shared().updateDisplay();
        if (!done) return fail("no text field is first responder");
    } else if (command == "paste") {
        const std::string pasted = typedText(rawLine, command);
        if (!typeable(pasted)) return fail(kNotTypeable);
        const bool done = Application::shared().keyboard().paste(pasted);
        Application::shared().updateDisplay();
        if (!done) return fail("no text field is first responder");
    } else if (command == "press" || command == "hold") {
        if (text.empty()) return fail("usage: " + command + " LABEL");
        if (!(command == "press" ? press(text) : hold(text))) return fail("nothing on screen is labelled " + quoted(text));
    } else if (command == "pick") {
        if (text.empty()) return fail("usage: pick LABEL");
        if (!pick(text)) return fail("no pop-up entry on screen is labelled " + quoted(text));
    } else if (command == "release") {
        if (auto refused = nothingMore()) return *refused;
        // up() does nothing when no finger is down, so the script is told here that its release
        // had no hold before it.
        if (fingers_.empty()) return fail("no finger is down");
        up();
    } else if (command == "attitude") {
        if (!need(3, 3)) return fail("usage: attitude YAW PITCH ROLL (degrees)");
        // The script gives degrees and setAttitude() takes radians: 90 becomes about 1.5708.
        constexpr double kRadians = 3.14159265358979323846 / 180;
        setAttitude(numbers[0] * kRadians, numbers[1] * kRadians, numbers[2] * kRadians);
    } else if (command == "accel") {
        if (!need(3, 3)) return fail("usage: accel X Y Z (g)");
        MotionSource::shared()->setAcceleration({numbers[0], numbers[1], numbers[2]});
    } else if (command == "volume") {
        // The phone's own volume: its buttons, or the level itself.
        auto& session = AudioSession::sharedInstance();
        std::vector<std::string> words;
        for (auto& word : splitFields(text, ' ')) {
            if (!word.empty()) words.push_back(std::move(word));
        }
        // With no words none of the branches runs and the command just reports the level.
        if (words.size() == 1 && (words[0] == "up" || words[0] == "down")) {
            session.simulateVolumeButton(words[0] == "up");
            // Gives the app one step to react before the level is read for the output.
            wait(kStep);
        } else if (words.size() == 2 && words[0] == "set" && scriptNumber(words[1])) {
            // The session would clamp a level past either end, and the app takes that change
            // for a press of a volume button.
            const double level = *scriptNumber(words[1]);
            if (!(level >= 0 && level <= 1)) return fail(formatC("LEVEL is from 0 to 1, got: %g", level));
            session.simulateOutputVolume(float(level));
            wait(kStep);
        } else if (!words.empty()) {
            return fail("usage: volume [up | down | set LEVEL]");
        }
        return {true, formatC("volume %.4f\n", double(session.outputVolume()))};
    } else if (command == "alert") {
        if (!answerAlert(text)) return fail("no alert has a button titled " + quoted(text));
    } else if (command == "dump") {
        if (auto refused = nothingMore()) return *refused;
        return {true, dump()};
    } else if (command == "find") {
        std::istringstream words(text);
        std::string by;
        words >> by;
        std::string what;
        // Takes the rest of the line, so a text or label may contain spaces: "find text Save As"
        // looks for "Save As".
        std::getline(words, what);
        what = std::string(trimWhitespace(what));
        std::shared_ptr<View> found;
        if (by == "tag") {
            const auto number = scriptNumber(what);
            // Unlike spin, this accepts zero and negative tags; 0 finds the first view that was
            // given no tag.
            const auto tag = number ? wholeNumber(*number, std::numeric_limits<int>::min(), kMostInt) : std::nullopt;
            if (!tag) return fail("usage: find tag N");
            found = findByTag(*tag);
        } else if (by == "text") {
            found = findByText(what);
        } else if (by == "label") {
            found = findByAccessibilityLabel(what);
        } else if (by == "class") {
            found = findByClass(what);
        } else {
            return fail("usage: find tag|text|label|class WHAT");
        }
        if (!found) return fail("nothing matches");
        return {true, describe(*found) + "\n"};
    } else {
        return fail("unknown command");
    }
    return {};
}

// Stops at the first command that fails and leaves the lines after it unread; an empty script
// succeeds.
bool InputDriver::runScript(std::istream& in, std::ostream& out) {
    std::string line;
    while (std::getline(in, line)) {
        const Result result = execute(line);
        // Written before the result is checked, so the reason for a failure is printed too.
        // Failure messages carry no line end, so one is added below, while successful output
        // brings its own.
        out << result.output;
        if (!result.ok) {
            out << "\n";
            return false;
        }
    }
    return true;
}

} // namespace pf
