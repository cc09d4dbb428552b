/*
 * Drives switches, sliders, segmented controls and date pickers as a user would and checks both
 * the value they end on and the value-changed actions they send. The fixtures build on one
 * another: a shared `Changes` target counts or records the actions, and derived fixtures add a
 * ready slider or segmented control to the window. Most tests run a table of gestures or calls and
 * clear the recorder before each gesture. Changes made from code are expected to send nothing, so
 * setup calls do not disturb the counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/values/Exception.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "tests/ui/UiFixture.h"

namespace pf::test {
namespace {

// A target that keeps what each value-changed action saw.
class Changes : public std::enable_shared_from_this<Changes> {
public:
    std::vector<double> sliderValues;
    int count = 0;
    void changed() { ++count; }
    // Reads the value while the action runs, so the list also shows that the slider had its new
    // value before it told its target.
    void sliderChanged(Slider& slider) { sliderValues.push_back(slider.value()); }
};

class ValueControls : public UiTest {
protected:
    // Notes the control events of `control` in order, as words.
    void logEvents(Control& control) {
        const std::pair<unsigned, const char*> names[] = {
            {ControlEventTouchDown, "down"},
            {ControlEventTouchUpInside, "upInside"},
            {ControlEventTouchUpOutside, "upOutside"},
            {ControlEventValueChanged, "changed"},
        };
        for (const auto& [event, name] : names) {
            control.addAction([this, name = std::string(name)] { events += name + " "; }, event);
        }
    }

    // Built before the constructors of the derived fixtures run, so they can register it as a
    // target straight away.
    std::shared_ptr<Changes> changes = std::make_shared<Changes>();
    std::string events;
};

TEST_F(ValueControls, SwitchFlipsOnATapLiftedInside) {
    struct Case {
        const char* name;
        bool enabled;
        std::function<void(InputDriver&)> gesture;
        bool on;
        int changes;
    };
    // The switch is 51 by 31 whatever frame it is given, so it covers x 10 to 61 and y 10 to 41. A
    // tap at (30, 25) is inside and a lift at y 400 is outside.
    const Case cases[] = {
        {"one tap", true, [](InputDriver& d) { d.tap({30, 25}); }, true, 1},
        {"two taps", true, [](InputDriver& d) { d.tap({30, 25}); d.wait(1); d.tap({30, 25}); }, false, 2},
        {"lifted far outside", true, [](InputDriver& d) { d.drag({30, 25}, {30, 400}, 0.2); }, false, 0},
        {"disabled", false, [](InputDriver& d) { d.tap({30, 25}); }, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto toggle = std::make_shared<Switch>(Rect{10, 10, 200, 200});
        toggle->setEnabled(c.enabled);
        toggle->addTarget(changes, &Changes::changed, ControlEventValueChanged);
        window->addSubview(toggle);
        // The cases share one target, so the count starts again for each new switch.
        changes->count = 0;
        c.gesture(driver);
        EXPECT_EQ(toggle->isOn(), c.on);
        EXPECT_EQ(changes->count, c.changes);
        toggle->removeFromSuperview();
    }
}

TEST_F(ValueControls, SwitchKeepsItsSizeAndSendsValueChangedLastOnlyForPeople) {
    auto toggle = std::make_shared<Switch>(Rect{10, 10, 200, 200});
    EXPECT_EQ(toggle->frame(), (Rect{10, 10, 51, 31}));
    window->addSubview(toggle);
    logEvents(*toggle);
    toggle->setOn(true, true);
    // A change from code is silent even when animated, so the words checked further down come from
    // the tap alone.
    EXPECT_EQ(events, "");
    driver.tap({30, 25});
    EXPECT_FALSE(toggle->isOn());
    // The value changes on the lift, and its event comes after the touch events. The switch was
    // on, so the tap turns it off.
    EXPECT_EQ(events, "down upInside changed ");
}

// The slider's track runs from x 34 to 234 on screen (its frame less half a thumb at each
// end), so with the range 0...100 each point of travel is half a unit.
class Sliding : public ValueControls {
protected:
    // Sets the range before the value and adds the target last. The thumb starts in the middle of
    // the track, at x 134 on screen.
    Sliding() {
        slider->setMaximumValue(100);
        slider->setValue(50);
        slider->addTarget(changes, &Changes::sliderChanged, ControlEventValueChanged);
        window->addSubview(slider);
    }
    std::shared_ptr<Slider> slider = std::make_shared<Slider>(Rect{20, 100, 228, 30});
};

TEST_F(Sliding, ThumbFollowsTheFingerAlongTheTrack) {
    // At 50 of 100 the thumb's centre is 14 + 100 = 114 in the slider, so its left edge is at 100.
    // A height of 28 in 30 leaves one point above it.
    EXPECT_EQ(slider->thumbRect(), (Rect{100, 1, 28, 28}));
    struct Case {
        const char* name;
        bool continuous;
        Point from;
        Point to;
        double value;
        std::vector<double> reported;  // empty: several, each different, ending on `value`
    };
    // A drag from 134 to 184 is 50 points, or 25 units, hence 75. One from 140 to 90 starts 6
    // points off centre and still moves the value by exactly 25, as the travel counts and not the
    // finger's position. At 50 the thumb covers x 120 to 148, so a touch at 60 misses it and moves
    // nothing.
    const Case cases[] = {
        {"to the right", true, {134, 115}, {184, 115}, 75, {}},
        {"grabbed off centre keeps the offset", true, {140, 115}, {90, 120}, 25, {}},
        {"past the end stops at the maximum", true, {134, 115}, {600, 115}, 100, {}},
        {"down off the thumb", true, {60, 115}, {200, 115}, 50, {}},
        {"not continuous: once on lift", false, {134, 115}, {184, 115}, 75, {75}},
        {"not continuous: back where it started", false, {134, 115}, {134, 115}, 50, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the thumb back to x 134, where the gestures expect it. The list is cleared
        // afterwards, so only the drag can fill it.
        slider->setValue(50);
        slider->setContinuous(c.continuous);
        changes->sliderValues.clear();
        driver.drag(c.from, c.to, 0.2);
        EXPECT_DOUBLE_EQ(slider->value(), c.value);
        // Rows that name their reports, and rows that end on the starting value of 50, must match
        // the list exactly; for the latter it has to be empty. The other rows are continuous
        // drags, whose number of steps is left open.
        if (!c.reported.empty() || c.value == 50) {
            EXPECT_EQ(changes->sliderValues, c.reported);
            continue;
        }
        ASSERT_GT(changes->sliderValues.size(), 1u);
        EXPECT_DOUBLE_EQ(changes->sliderValues.back(), c.value);
        // In the drag past the end the value reaches 100 at x 234, and the finger's further moves
        // up to 600 must not report 100 again.
        for (std::size_t i = 1; i < changes->sliderValues.size(); ++i) {
            EXPECT_NE(changes->sliderValues[i], changes->sliderValues[i - 1]) << "a move that changed nothing reported";
        }
    }
}

TEST_F(Sliding, ValuesFromCodeAreClampedAndSendNothing) {
    struct Case {
        std::function<void(Slider&)> change;
        double minimum;
        double maximum;
        double value;
    };
    // A limit moved past the value takes the value along, and one moved past the other limit takes
    // that along too. With 0 to 100 and a value of 50, a minimum of 150 makes all three 150, and a
    // maximum of -10 makes all three -10.
    const Case cases[] = {
        {[](Slider& s) { s.setValue(130); }, 0, 100, 100},
        {[](Slider& s) { s.setValue(-5); }, 0, 100, 0},
        {[](Slider& s) { s.setMinimumValue(60); }, 60, 100, 60},
        {[](Slider& s) { s.setMaximumValue(40); }, 0, 40, 40},
        {[](Slider& s) { s.setMinimumValue(150); }, 150, 150, 150},
        {[](Slider& s) { s.setMaximumValue(-10); }, -10, -10, -10},
    };
    for (const auto& c : cases) {
        // A new slider for each row, because the changes to the limits would otherwise carry over.
        auto s = std::make_shared<Slider>(Rect{0, 0, 228, 30});
        s->setMaximumValue(100);
        s->setValue(50);
        s->addTarget(changes, &Changes::sliderChanged, ControlEventValueChanged);
        c.change(*s);
        EXPECT_EQ(s->minimumValue(), c.minimum);
        EXPECT_EQ(s->maximumValue(), c.maximum);
        EXPECT_EQ(s->value(), c.value);
    }
    // The list is not cleared between rows, so this one check covers every change above.
    EXPECT_TRUE(changes->sliderValues.empty());
}

TEST_F(Sliding, DraggingTheThumbInsideAScrollViewDoesNotScrollIt) {
    auto scroller = std::make_shared<ScrollView>(Rect{0, 0, 375, 667});
    scroller->setContentSize({375, 2000});
    window->addSubview(scroller);
    // Moves the slider out of the window into the scroll view. The scroll view starts at the
    // window's origin, so the slider keeps its place on screen and the same touch points still hit
    // the thumb.
    scroller->addSubview(slider);
    driver.drag({134, 115}, {184, 315}, 0.3);  // mostly downwards, as a scroll would go
    // The thumb takes the 50 points of sideways travel and ignores the 200 downwards.
    EXPECT_DOUBLE_EQ(slider->value(), 75);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 0}));
    driver.drag({300, 500}, {300, 300}, 0.3);  // off the slider the same drag scrolls
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 200}));
}

class Segments : public ValueControls {
protected:
    // Selects NAME before the target is added. Both segments are 100 points wide.
    Segments() {
        control->setSelectedSegmentIndex(0);
        control->addTarget(changes, &Changes::changed, ControlEventValueChanged);
        window->addSubview(control);
    }
    // NAME covers x 10...110 on screen, DATE 110...210.
    std::shared_ptr<SegmentedControl> control =
        std::make_shared<SegmentedControl>(Rect{10, 200, 200, 30}, std::vector<std::string>{"NAME", "DATE"});
};

TEST_F(Segments, ATapSelectsTheSegmentUnderTheFinger) {
    struct Case {
        const char* name;
        int before;
        bool enabled;
        std::function<void(InputDriver&)> gesture;
        int after;
        int changes;
    };
    // The segment where the finger went down is the one selected, provided the lift is inside the
    // control. Down at 20 and up at 190 selects index 0, though the lift is over DATE. A tap on
    // the segment already selected reports no change.
    const Case cases[] = {
        {"the other segment", 0, true, [](InputDriver& d) { d.tap({160, 215}); }, 1, 1},
        {"the selected segment", 1, true, [](InputDriver& d) { d.tap({160, 215}); }, 1, 0},
        {"from none", SegmentedControl::kNoSegment, true, [](InputDriver& d) { d.tap({20, 215}); }, 0, 1},
        {"down on one, lifted on the other", 1, true, [](InputDriver& d) { d.drag({20, 215}, {190, 215}, 0.2); }, 0, 1},
        {"lifted far outside", 0, true, [](InputDriver& d) { d.drag({160, 215}, {160, 500}, 0.2); }, 0, 0},
        {"disabled", 0, false, [](InputDriver& d) { d.tap({160, 215}); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selecting from code sends no action, and the count is cleared before the gesture in any
        // case.
        control->setSelectedSegmentIndex(c.before);
        control->setEnabled(c.enabled);
        changes->count = 0;
        c.gesture(driver);
        driver.wait(1);  // the next case's tap is no double tap
        EXPECT_EQ(control->selectedSegmentIndex(), c.after);
        EXPECT_EQ(changes->count, c.changes);
    }
}

// The selection follows its segment and not its index. Inserting SIZE at 0 moves DATE from 1 to 2,
// and removing SIZE moves it back to 1. An insert past the end appends, while selecting, reading
// or removing at a bad index throws.
TEST_F(Segments, EditingSegmentsKeepsTheSelectedOneAndRefusesBadIndexes) {
    control->setSelectedSegmentIndex(1);
    control->insertSegmentWithTitle("SIZE", 0);
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    control->insertSegmentWithTitle("KIND", 99);
    EXPECT_EQ(control->titleForSegmentAtIndex(3), "KIND");
    control->removeSegmentAtIndex(0);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(control->titleForSegmentAtIndex(1), "DATE");
    control->removeSegmentAtIndex(1);
    // Removing the selected segment leaves none selected; no neighbour takes over.
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    // NAME and KIND are left, so 2 is the first index past the end.
    EXPECT_THROW(control->setSelectedSegmentIndex(2), Exception);
    EXPECT_THROW(control->titleForSegmentAtIndex(-1), Exception);
    EXPECT_THROW(control->removeSegmentAtIndex(5), Exception);
    EXPECT_EQ(changes->count, 0);
}

TEST(DatePickerDuration, LandsOnTheWheelsNotches) {
    struct Case {
        int interval;
        double seconds;
        double duration;
    };
    // A duration is rounded down to a whole number of intervals and kept between one interval and
    // a day less one interval. With 5 minutes, 1190 s falls to 900 and 1e6 s stops at 86400 - 300
    // = 86100. With 30 minutes, 100 s would round down to nothing and is raised to 1800.
    const Case cases[] = {
        {1, 300, 300},     {1, 1199, 1140},      {1, 0, 60},    {1, -30, 60},
        {1, 1e6, 86340},   {5, 1200, 1200},      {5, 1190, 900}, {5, 1e6, 86100},
        {30, 100, 1800},
    };
    for (const auto& c : cases) {
        DatePicker picker;
        picker.setMinuteInterval(c.interval);
        picker.setCountDownDuration(c.seconds);
        EXPECT_EQ(picker.countDownDuration(), c.duration) << c.interval << " min, " << c.seconds << " s";
    }
    DatePicker picker;
    picker.setCountDownDuration(1260);
    picker.setMinuteInterval(7);  // not a divisor of an hour: ignored
    EXPECT_EQ(picker.minuteInterval(), 1);
    picker.setMinuteInterval(10);
    // A new interval rounds the duration already set: 1260 s is 21 minutes, which falls to 20.
    EXPECT_EQ(picker.countDownDuration(), 1200);
}

TEST_F(ValueControls, DatePickerSpunByTheDriverSendsValueChangedOnChange) {
    auto picker = std::make_shared<DatePicker>();
    picker->setTag(7);
    picker->setCountDownDuration(1200);
    picker->addTarget(changes, &Changes::changed, ControlEventValueChanged);
    window->addSubview(picker);
    auto label = std::make_shared<View>(Rect{0, 300, 10, 10});
    label->setTag(8);
    window->addSubview(label);

    struct Case {
        const char* line;
        bool ok;
        double duration;
        int changes;
    };
    // The rows run in order on one picker, so each starts from the duration the last one left. The
    // failing rows all expect the 7200 set by the third.
    const Case cases[] = {
        {"spin tag 7 300", true, 300, 1},
        {"spin tag 7 330", true, 300, 0},  // between notches: the wheels stay
        {"spin tag 7 7200", true, 7200, 1},
        {"spin tag 8 60", false, 7200, 0},
        {"spin tag 9 60", false, 7200, 0},
        {"spin tag 7", false, 7200, 0},
        {"spin 7 60", false, 7200, 0},
        {"spin tag 7 60 now", false, 7200, 0},
    };
    for (const auto& c : cases) {
        changes->count = 0;
        const auto result = driver.execute(c.line);
        EXPECT_EQ(result.ok, c.ok) << c.line << ": " << result.output;
        EXPECT_EQ(picker->countDownDuration(), c.duration) << c.line;
        EXPECT_EQ(changes->count, c.changes) << c.line;
    }
    // A malformed command and a tag that belongs to no date picker give different messages.
    EXPECT_EQ(driver.execute("spin tag 7").output, "spin: usage: spin tag N SECONDS");
    EXPECT_EQ(driver.execute("spin tag 8 60").output, "spin: no date picker with tag 8 can be spun");

    picker->setEnabled(false);
    EXPECT_FALSE(driver.spin(7, 600));
    // Enabled again, so that the hidden box is the only thing left to stop the next spin.
    picker->setEnabled(true);
    auto box = std::make_shared<View>(Rect{0, 0, 375, 667});
    window->addSubview(box);
    box->addSubview(picker);
    // Hiding the box is enough: the picker inside is not hidden itself but still cannot be spun.
    box->setHidden(true);
    EXPECT_FALSE(driver.spin(7, 600));
    EXPECT_EQ(picker->countDownDuration(), 7200);
    EXPECT_EQ(changes->count, 0);
}

TEST_F(ValueControls, DumpShowsEachControlsState) {
    auto toggle = std::make_shared<Switch>(Rect{10, 10, 0, 0});
    toggle->setOn(true);
    auto off = std::make_shared<Switch>(Rect{70, 10, 0, 0});
    off->setEnabled(false);
    auto slider = std::make_shared<Slider>(Rect{10, 50, 200, 30});
    slider->setValue(0.5);
    auto segments = std::make_shared<SegmentedControl>(Rect{10, 90, 200, 30}, std::vector<std::string>{"NAME", "DATE"});
    segments->setSelectedSegmentIndex(1);
    auto none = std::make_shared<SegmentedControl>(Rect{10, 130, 200, 30}, std::vector<std::string>{"A \"b\""});
    auto picker = std::make_shared<DatePicker>(Rect{0, 170, 320, 216});
    picker->setCountDownDuration(300);
    // The list type is spelled out because the elements point to different classes, from which no
    // common type could be deduced.
    for (const std::shared_ptr<View>& v : std::vector<std::shared_ptr<View>>{toggle, off, slider, segments, none, picker}) {
        window->addSubview(v);
    }
    const std::string dump = driver.dump();
    // Each expected line ends in a newline, so nothing may follow the state shown; a "disabled"
    // after the first switch would fail. No selection is written as -1, and quotes inside a title
    // are escaped.
    for (const char* line : {
             "  Switch (10, 10, 51, 31) on\n",
             "  Switch (70, 10, 51, 31) off disabled\n",
             "  Slider (10, 50, 200, 30) value=0.50\n",
             "  SegmentedControl (10, 90, 200, 30) selected=1 [\"NAME\",\"DATE\"]\n",
             "  SegmentedControl (10, 130, 200, 30) selected=-1 [\"A \\\"b\\\"\"]\n",
             "  DatePicker (0, 170, 320, 216) countDown=300\n",
         }) {
        EXPECT_NE(dump.find(line), std::string::npos) << line << "in\n" << dump;
    }
}

} // namespace
} // namespace pf::test
