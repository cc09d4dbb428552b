/*
 * Turns the command line into options and holds the help texts. parse hands the lists of known
 * names and a callback to the shared option walker; the callback stores each value straight into
 * the result, and the walker's outcome becomes the error. The help is fixed text kept apart from
 * the parsing, so a changed option or limit has to be edited in both places.
 */
#include "apps/corvane-widget/host/WidgetHostOptions.h"

#include <cstdlib>

#include "apps/host/OptionWalk.h"

namespace trevlin::widget::host {

// Options stored before an error stay in the returned result, so a caller should look at the error
// before using them. Paths are stored as given; nothing here checks that they exist.
WidgetHostOptions::Parsed WidgetHostOptions::parse(const std::vector<std::string>& argv) {
    Parsed parsed;
    // A reference into the result, so what the callback writes is what gets returned.
    auto& options = parsed.options;
    // The first list holds the names that stand alone, the second those that take a value. A new
    // option needs an entry in one of them and its own branch below.
    parsed.error = trevlin::host::walkOptions(
        argv, {"-h", "--help", "--assume-wifi"}, {"--home", "--width", "--app", "--script"},
        [&options](const std::string& name, const std::string& value) -> std::string {
            if (name == "-h" || name == "--help") {
                options.help = true;
            } else if (name == "--assume-wifi") {
                options.assumeWiFi = true;
            } else if (name == "--home") {
                options.home = value;
            } else if (name == "--app") {
                options.appPath = value;
            } else if (name == "--script") {
                options.scriptPath = value;
            } else {
                // The only name left from the lists is --width, so this branch does not test for
                // it. A listed name without a branch of its own would end up here and be read as a
                // width.
                char* end = nullptr;
                const double width = std::strtod(value.c_str(), &end);
                // The end pointer has to reach the end of the text, so "320px" is refused although
                // it starts with a number. Empty text passes that test but reads as 0 and fails
                // the range. The range is written as a negated "within" because NaN makes both
                // comparisons false and is refused that way, which "below 200 or above 1024" would
                // let through. Both limits are repeated in the message.
                if (end != value.c_str() + value.size() || !(width >= 200 && width <= 1024)) {
                    return "--width wants points from 200 to 1024, got: " + value;
                }
                options.width = width;
            }
            // Empty text means the option was accepted; the width branch above returns a message
            // instead.
            return {};
        });
    return parsed;
}

// Returns a pointer to a string literal, which lives as long as the program, so the caller has
// nothing to free. usage appends the same text, so the commands are described in one place only.
const char* WidgetHostOptions::commandHelp() {
    // In a raw string the line breaks, quotes and indentation are printed as they stand here, so
    // the columns have to be kept by hand.
    return R"help(commands, one per line (a line starting with '#' is a comment):
  press LABEL       tap a button by its name: Play, Prev, Next, Volume Down (twice within
                    0.2 s mutes), Mute, Volume Up, More (shows or hides the application
                    row, Sleep and Open Corvane), Sleep, Open Corvane (also on the status
                    view), Run Corvane (on the error screen), or an application's key in
                    the row
  dump              print the widget's views (frames show the heights and the layout)
  find label L      print one view's line
  leave             the notification centre closes over the widget: it leaves the screen
                    and closes its connection (shown: no)
  show              the notification centre opens again: the widget is back on screen,
                    and links and logs in again (shown: yes)
  wait SECONDS      let time pass
  await NAME TEXT   wait (at most 15 s) until the printed item NAME shows TEXT
  await-limit S     later awaits wait at most S seconds instead of 15
  help              print these commands
  quit              end
  and the rest of the input driver's commands (tap X Y, drag ...), as in trevlin --help

exit status: 0 when every command ran, 1 when one failed, the app opened could not be
started or ended with a failure, or the output could not be written, 2 for a bad command
line, a script that cannot be read (missing, a directory, above 16 MB), a home that cannot
keep settings (a file, a folder that cannot be written) or an --app that cannot be run
(missing, not executable),
128 + the signal's number when a signal (Ctrl-C: SIGINT; SIGTERM; SIGHUP, the terminal
closed; SIGPIPE, the output's reader gone) ended it.
example (a desktop server on 127.0.0.1:9099; --assume-wifi where it is on loopback alone):
  trevlin --server 127.0.0.1:9099 <<'END'
  await connection connected
  END
  corvane-widget --assume-wifi <<'END'
  await widget connected
  press Play
  END
)help";
}

std::string WidgetHostOptions::usage() {
    // The default width, the layout limits around 375 and the list of printed items are plain text
    // here; nothing in this function takes them from the code that applies them. The text ends
    // with an empty line to set off the commands appended after it.
    return R"help(usage: corvane-widget [--home DIR] [--width POINTS] [--app PATH] [--assume-wifi]
                      [--script FILE]

Runs the Corvane today widget on this machine, headless, as the notification centre would
show it. The widget connects by itself to the server the app used last: it reads the
app-group settings and the keychain group that trevlin writes in the same home (log in
once with trevlin first). You play the user with commands; corvane-widget prints what the
widget shows as it changes.

options:
  --home DIR        the home shared with trevlin (default: $TREVLIN_HOME, else
                    $XDG_DATA_HOME/trevlin, else ~/.local/share/trevlin)
  --width POINTS    the widget's width (default 320): below 375 the narrow layout
                    "WidgetViewController", exactly 375 "WidgetViewControllerWideZoomed",
                    above 375 "WidgetViewControllerWide"
  --app PATH        the trevlin program: when the widget opens "corvane://" it is started
                    with the same --home (its output goes to standard error) and runs
                    until corvane-widget ends; without it the URL is only printed
                    (one that cannot be run is refused at the start)
  --assume-wifi     count the local link as Wi-Fi: the widget connects only on Wi-Fi, and
                    a machine whose server is on loopback alone (the test network) has
                    none; without it such a machine shows "No local network"
  --script FILE     run the commands of FILE, then quit at the first that fails;
                    without it commands are read from standard input until it ends (or
                    Ctrl-C), and a command that fails prints its error and the session
                    goes on
  -h, --help        show this text

printed as it changes (each line starts with the seconds since start):
  widget            "connected" once the server took the login, else "not connected"
  status, detail    the status view's headline and detail ("Connecting...", "Lost
                    connection", "Trying to reconnect...", "No local network" ...)
  error             the error screen's text (no server found, wrong password ...)
  computer          the computer and its media application
  song              track and artist;   player: "playing" or "paused"
  progress          elapsed time / track length ("m:ss", "h:mm:ss" from one hour)
  apps              the keys of the media applications in the row
  height            the height the widget asks the notification centre for
  layout            the layout in use;  opened: each URL the widget opens
  shown             "yes" while the widget is on screen, "no" after leave

)help" + std::string(commandHelp());
}

} // namespace trevlin::widget::host
