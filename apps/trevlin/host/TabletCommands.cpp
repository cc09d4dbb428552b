/*
 * Carries out the script commands for the drawing tablet, its stored pen type, the simulated pen,
 * and the force and position of a finger. Each handler splits its text into words and refuses
 * malformed input with a message before it acts on the hub, the input driver or the pen control.
 * The stored pen type links two of them: "pen type" writes it, and the tip, pressure and button
 * verbs read it to pick which simulated pen to drive. A held finger is remembered between "touch"
 * commands, so a move must follow a down.
 */
#include "apps/trevlin/host/TabletCommands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "Classes/modules/TabletViewController.h"
#include "Classes/shell/MainViewController.h"
#include "Classes/shell/ShellSettings.h"
#include "Classes/shell/StylusSelectorViewController.h"
#include "NWKestrelManager/NWKestrelManager.h"
#include "NWKestrelManager/NWKestrelPen.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/InputDriver.h"
#include "platform/ui/Screen.h"
#include "platform/values/Text.h"

namespace trevlin::host {

namespace {

// The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Succeeds only when the whole word is a number: "12" passes, while "12x" leaves a character
// unread and an empty word fails. The classic locale keeps the decimal point a dot whatever the
// process locale is.
template <class Number>
bool parsed(const std::string& word, Number& out) {
    std::istringstream in(word);
    in.imbue(std::locale::classic());
    in >> out;
    return !in.fail() && in.eof();
}

// The chooser's own names, and the short ones a script uses.
std::optional<int> chooserType(const std::string& name) {
    const std::string wanted = lowered(name);
    // Titles are compared without regard to case and come before the short names. No match returns
    // nothing, which lets penType try the text as a number.
    for (const auto& choice : StylusSelectorViewController::choices()) {
        if (lowered(choice.title) == wanted) return choice.type;
    }
    if (wanted == "finger") return TabletViewController::kFinger;
    if (wanted == "quill") return TabletViewController::kQuill;
    return std::nullopt;
}

} // namespace

TabletCommands::TabletCommands(std::weak_ptr<MainViewController> hub, pf::InputDriver& driver,
                               const std::optional<std::string>& penControlPath)
    : hub_(std::move(hub)), driver_(driver) {
    if (penControlPath) penControl_ = std::make_unique<PenControl>(*penControlPath);
}

void TabletCommands::install(ScriptRunner& runner) {
    runner.addCommand("tablet", [this](const std::string& rest) { return tablet(rest); });
    runner.addCommand("pen", [this](const std::string& rest) { return pen(rest); });
    runner.addCommand("force", [this](const std::string& rest) { return force(rest); });
    runner.addCommand("touch", [this](const std::string& rest) { return touch(rest); });
}

// Null when the hub is gone, when it presents nothing and when it presents some other screen, so
// callers need just one test.
std::shared_ptr<TabletViewController> TabletCommands::tabletShown(const std::weak_ptr<MainViewController>& hub) {
    const auto alive = hub.lock();
    return alive ? std::dynamic_pointer_cast<TabletViewController>(alive->presentedViewController()) : nullptr;
}

// Each probe holds the hub weakly and looks the tablet up again at every reading, so it neither
// keeps the hub alive nor depends on a TabletCommands object.
std::vector<ScreenReporter::Probe> TabletCommands::probes(std::weak_ptr<MainViewController> hub) {
    const auto status = [hub] {
        const auto tablet = tabletShown(hub);
        return tablet ? tablet->stylusStatus() : std::string();
    };
    const auto light = [hub] {
        const auto tablet = tabletShown(hub);
        if (!tablet) return std::string();
        return std::string(tablet->connectionLightImage() == TabletViewController::kLightGreen ? "green" : "red");
    };
    const auto tip = [hub] {
        const auto tablet = tabletShown(hub);
        const auto manager = tablet ? tablet->kestrelManager() : nullptr;
        const auto pens = manager ? manager->activePens() : std::vector<std::shared_ptr<kestrel::NWKestrelPen>>{};
        if (pens.empty()) return std::string();
        // One pen with its tip down is enough for "down"; "up" means that no active pen touches.
        for (const auto& pen : pens) {
            if (pen->tipIsDown()) return std::string("down");
        }
        return std::string("up");
    };
    return {{kProbeName, status}, {kLightProbeName, light}, {kTipProbeName, tip}};
}

TabletCommands::Outcome TabletCommands::tablet(const std::string& what) {
    if (what == "open") {
        const auto hub = hub_.lock();
        if (!hub) return {false, "tablet: the app has no hub"};
        hub->setTabletVisible();
        // Success is judged by what the hub now presents, so the tablet has to be up by the time
        // setTabletVisible returns.
        if (!tabletShown(hub_)) return {false, "tablet: the tablet did not open"};
        return {};
    }
    if (what == "close") {
        // Checked first, so that a button with the same label on another screen is not pressed.
        if (!tabletShown(hub_)) return {false, "tablet: the tablet is not open"};
        if (!driver_.press(TabletViewController::kCloseLabel)) return {false, "tablet: its close button is not on screen"};
        return {};
    }
    return {false, "tablet: open or close, got: " + what};
}

// Writes the type to the user defaults and does nothing to a tablet already open. A number is
// checked only for being 0 or more, not against the chooser's list.
TabletCommands::Outcome TabletCommands::penType(const std::string& name) {
    int type = 0;
    if (const auto chosen = chooserType(name)) {
        type = *chosen;
    } else if (!parsed(name, type) || type < 0) {
        return {false, "pen type: finger, quill, pencil or a pen type number, got: " + name};
    }
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setInteger(type, ShellSettings::kStylusTypeID);
    defaults.synchronize();
    return {};
}

TabletCommands::Outcome TabletCommands::pen(const std::string& rest) {
    std::istringstream in(rest);
    std::string verb;
    in >> verb;
    // The arguments are kept in two forms: split into words for the verbs with a fixed shape, and
    // whole in `given` for "type" and "await". The cut for `given` counts from the verb's length,
    // so `rest` must begin with the verb. When nothing follows it, the search yields npos, which
    // min turns into the end of the text, leaving `given` empty.
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // What follows the verb, as given: a chooser's name has spaces ("Quill Touch").
    const std::string given = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t", verb.size())));
    if (verb == "type") return penType(given);
    if (verb == "await") {
        if (!penControl_) return {false, "pen: no simulated pen (--pen-control PATH)"};
        if (given.empty()) return {false, "pen await: a frame's KIND [WORD...], got nothing"};
        if (auto problem = penControl_->awaitFrame(given)) return {false, "pen await: " + *problem};
        return {};
    }
    // A word too many is refused with the rest: "pen tip down hard" presses no harder.
    unsigned raw = 0;
    if (verb == "tip") {
        if (words.size() != 1 || (words[0] != "down" && words[0] != "up")) {
            return {false, "pen tip: down or up, got: " + given};
        }
        raw = words[0] == "down" ? PenControl::kFullPressure : 0;
    } else if (verb == "pressure") {
        // A word such as "-1" does not slip through as a small value: read as unsigned it wraps
        // far above the limit.
        if (words.size() != 1 || !parsed(words[0], raw) || raw > PenControl::kFullPressure) {
            return {false, "pen pressure: 0-2047, got: " + given};
        }
    } else if (verb == "button") {
        if (words.size() != 2 || (words[0] != "1" && words[0] != "2") || (words[1] != "down" && words[1] != "up")) {
            return {false, "pen button: 1|2 down|up, got: " + given};
        }
    } else {
        return {false, "pen: type, tip, pressure, button or await, got: " + verb};
    }
    // Tested after the words, so a mistyped command gets its own message even when there is no
    // simulated pen.
    if (!penControl_) return {false, "pen: no simulated pen (--pen-control PATH)"};
    // The pen of the stored type: the one the tablet drives once it opens.
    const auto kind = pf::UserDefaults::standardUserDefaults().integerForKey(ShellSettings::kStylusTypeID) ==
                              TabletViewController::kKestrel
                          ? PenControl::Kind::Kestrel
                          : PenControl::Kind::Quill;
    // Tip and pressure share one path: "tip down" is full pressure and "tip up" is 0. The
    // narrowing cast loses nothing, because raw is at most kFullPressure here.
    const auto problem = verb == "button" ? penControl_->setButton(kind, words[0] == "1" ? 1 : 2, words[1] == "down")
                                          : penControl_->setPressure(kind, static_cast<std::uint16_t>(raw));
    if (problem) return {false, "pen: " + *problem};
    return {};
}

TabletCommands::Outcome TabletCommands::force(const std::string& rest) {
    std::istringstream words(rest);
    std::string forceWord, maximumWord, extra;
    words >> forceWord >> maximumWord >> extra;
    double force = 0;
    double maximum = kDefaultMaximumForce;
    // F is required and MAX optional: an empty first word fails to parse, while an empty second
    // keeps the default maximum.
    if (!extra.empty() || !parsed(forceWord, force) || force < 0 ||
        (!maximumWord.empty() && (!parsed(maximumWord, maximum) || maximum < 0))) {
        return {false, "force: F [MAX], numbers 0 or more, got: " + rest};
    }
    // With the default maximum of about 6.67, "force 8" is refused but "force 8 10" passes.
    if (force > maximum) return {false, "force: F is above MAX: " + rest};
    // A bare "force 0" sends 0 for the maximum as well, whereas "force 0 5" keeps 5 and "force 3"
    // uses the default.
    driver_.setForce(force, force == 0 && maximumWord.empty() ? 0 : maximum);
    return {};
}

TabletCommands::Outcome TabletCommands::touch(const std::string& rest) {
    std::istringstream words(rest);
    std::string verb, xWord, yWord, secondsWord, extra;
    words >> verb >> xWord >> yWord >> secondsWord >> extra;
    // Words missing from the text stay empty, so this catches only surplus ones: "up" takes none,
    // "down" two and "move" up to three.
    const bool extraWords =
        !extra.empty() || (verb == "up" && !xWord.empty()) || (verb == "down" && !secondsWord.empty());
    if (extraWords) return {false, "touch: down X Y, move X Y [SECONDS] or up, got: " + rest};
    if (verb == "up") {
        if (driver_.fingersDown() == 0) return {false, "touch up: no finger is down"};
        driver_.up();
        // Forgetting the position makes a later "touch move" fail until the next "touch down".
        touchAt_.reset();
        return {};
    }
    pf::Point point;
    double seconds = 0;
    const bool numbers = parsed(xWord, point.x) && parsed(yWord, point.y) &&
                         (secondsWord.empty() || parsed(secondsWord, seconds));
    if ((verb != "down" && verb != "move") || !numbers) {
        return {false, "touch: down X Y, move X Y [SECONDS] or up, got: " + rest};
    }
    // Written as a negated comparison so that a NaN is refused too, as in the bounds test below.
    if (!(seconds >= 0)) return {false, "touch move: SECONDS is 0 or more, got: " + secondsWord};
    // A finger cannot come down or slide off the glass, as the driver's gestures refuse too.
    const pf::Rect screen = pf::Screen::main().bounds();
    // The far edges are excluded: on a screen 320 points wide, x may be 0 but not 320.
    if (!(point.x >= 0 && point.y >= 0 && point.x < screen.width() && point.y < screen.height())) {
        return {false, pf::formatC("touch %s: (%g, %g) is outside the screen (%g x %g points)", verb.c_str(), point.x,
                                   point.y, screen.width(), screen.height())};
    }
    if (verb == "down") {
        if (driver_.fingersDown() != 0) return {false, "touch down: a finger is already down"};
        driver_.down({point});
        touchAt_ = point;
        return {};
    }
    // Both tests are needed. touchAt_ supplies the starting point, but the driver is shared with
    // other commands, so its own count tells whether exactly one finger is still down.
    if (!touchAt_ || driver_.fingersDown() != 1) return {false, "touch move: no finger is down"};
    const pf::Point start = *touchAt_;
    const int steps = pf::InputDriver::stepsFor(seconds);
    // Each point is computed from the start, so rounding does not build up: from x 100 to 200 in 4
    // steps the finger visits 125, 150, 175 and 200. The waits add up to the requested seconds;
    // with 0 seconds there are none.
    for (int k = 1; k <= steps; ++k) {
        if (seconds > 0) driver_.wait(seconds / steps);
        driver_.move({{start.x + (point.x - start.x) * k / steps, start.y + (point.y - start.y) * k / steps}});
    }
    // The finger stays down, and the next move continues from here.
    touchAt_ = point;
    return {};
}

} // namespace trevlin::host
