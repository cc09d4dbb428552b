/*
 * Turns the command line into an options record or an error text, and holds the help texts. parse
 * gives walkOptions the known option names and a callback that checks and stores one option at a
 * time, answering with an empty text when it is accepted. Server addresses go through parseServer
 * and report URLs through reportServerProblem; paths are stored as given. No file is opened and no
 * connection made here, so a path that does not exist passes. The usage text ends with the command
 * help, so the commands are described in one place for both.
 */
#include "apps/trevlin/host/HostOptions.h"

#include <cctype>
#include <charconv>

#include "apps/host/OptionWalk.h"

namespace trevlin::host {

namespace {

// Why the URL of a report server cannot be reached, empty when it can: http or https with a
// host. The analytics server may leave its scheme out (it is then https); the crash
// reporter's may not. Such a URL is kept in the home for later runs, so it is refused here
// rather than failing quietly at every report.
std::string reportServerProblem(const std::string& url, bool schemeOptional) {
    // What stands before the first "://" is taken as the scheme. Without one, "host/x" passes this
    // step for the analytics server and is refused for the crash reporter's.
    const auto separator = url.find("://");
    if (separator == std::string::npos && !schemeOptional) return "wants http:// or https:// and a host";
    std::string scheme = separator == std::string::npos ? "https" : url.substr(0, separator);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return "wants http:// or https://";
    const auto start = separator == std::string::npos ? 0 : separator + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // Drops a user name and password, which would otherwise pass for a host: "user:pw@host" leaves
    // "host", and "user@" leaves nothing and is refused below. The last @ counts, so one inside
    // the password does not cut too early.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty() || authority.front() == ':') return "the host is missing";
    return {};
}

} // namespace

// Splits HOST:PORT, or [IPv6]:PORT, into an address, or answers with the reason it cannot. The
// reason does not name the option or repeat the text, because the caller adds both. The host is
// not resolved, so a name that does not exist is accepted here and has to fail later, at the
// connection.
std::variant<ServerAddress, std::string> HostOptions::parseServer(const std::string& text) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own. In
    // "[::1]:9099" it is at 5, which leaves "[::1]" as the host and "9099" as the port.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::string("wants HOST:PORT");
    std::string host = text.substr(0, colon);
    // Catches ":9099". It must come before the bracket test, which calls front() on the host and
    // needs at least one character there.
    if (host.empty()) return std::string("the host is missing (HOST:PORT)");
    if (host.front() == '[') {
        // Three characters are the least that leave something between the brackets, so "[]" is
        // refused. An address given without a port ends up here too: "[::1]" is split at the colon
        // at 2, the host becomes "[:", and the missing closing bracket gives the message.
        if (host.size() < 3 || host.back() != ']') return std::string("wants [IPv6]:PORT");
        // The brackets belong to the notation and not to the address, so the stored host is the
        // bare "::1". Code that writes the address out as HOST:PORT again has to put them back.
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // Without brackets it is unclear where the address ends: "::1:9099" could be an address
        // with a port or one longer address. It is refused rather than guessed at. A host name has
        // no colon, so one with a single port does not come here.
        return std::string("an IPv6 address goes in brackets: [IPv6]:PORT");
    }
    // Both pointers go into the text itself and not into the host, which is a copy, so cutting the
    // brackets off above does not disturb them. They mark the port's digits as a half-open range,
    // which is what from_chars takes.
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    // "host:" gets its own message here. from_chars would answer an empty range with
    // invalid_argument, and the text would be called not a number.
    if (first == last) return std::string("the port is missing (HOST:PORT)");
    unsigned long port = 0;
    // from_chars is stricter than strtoul: it skips no spaces and takes no plus sign, and for an
    // unsigned type no minus sign either. " 80", "+80" and "-80" are therefore refused as not a
    // number.
    const auto [end, ec] = std::from_chars(first, last, port);
    // A number too large for the type is let through on purpose, so that it gets the range message
    // below. from_chars still moves past all its digits in that case, so end equals last. "80x"
    // stops at the x and is refused here.
    if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::string("the port is not a number");
    }
    // The error code is tested again because an overflow leaves the port at its starting 0 and
    // comes this far. 0 and 65536 are refused; 1 and 65535 are the ends of what passes.
    if (ec != std::errc() || port == 0 || port > 65535) return std::string("the port is out of range (1-65535)");
    // The range check above is what lets the cast to 16 bits keep the value. Without it 65537
    // would turn into 1.
    return ServerAddress{std::move(host), static_cast<std::uint16_t>(port)};
}

// Answers with the options and an error text side by side. The callback writes straight into the
// options, and nothing here undoes what was stored before an error, so look at the error before
// using them. Asking for help only sets a flag; printing the text is left to the caller.
HostOptions::Parsed HostOptions::parse(const std::vector<std::string>& argv) {
    Parsed parsed;
    // Refers into parsed, so what the callback stores is already in the result that is returned.
    // The callback holds this reference, which is good only while this call runs.
    auto& options = parsed.options;
    // The first list names the options that stand alone and the second those that take a value. A
    // new option needs its name in the right list, a branch in the callback and a paragraph in the
    // usage text. Without a branch it would fall to the last else and its value be read as a
    // server address.
    parsed.error = walkOptions(
        argv, {"-h", "--help", "--usb"},
        {"--home", "--server", "--script", "--usb-port", "--air", "--bluetooth", "--wake-to", "--crash-log",
         "--analytics-server", "--reporting-server", "--ca-file", "--pen-control"},
        [&options](const std::string& name, const std::string& value) -> std::string {
            if (name == "-h" || name == "--help") {
                options.help = true;
            } else if (name == "--usb") {
                // Leaves the port alone, so "--usb --usb-port 3000" and the same two the other way
                // round give the same options.
                options.usb = true;
            } else if (name == "--home") {
                // Kept as given, with no look at the disk. Every store in this callback is a plain
                // assignment, so when an option is handed over twice the later value replaces the
                // earlier one.
                options.home = value;
            } else if (name == "--air") {
                options.air = value;
            } else if (name == "--pen-control") {
                options.penControl = value;
            } else if (name == "--analytics-server" || name == "--reporting-server") {
                // One flag decides both differences between the two options: whether the scheme
                // may be left out, and which field takes the URL. The checks and the form of the
                // message are shared.
                const bool analytics = name == "--analytics-server";
                if (const auto problem = reportServerProblem(value, analytics); !problem.empty()) {
                    return name + ": " + problem + ", got: " + value;
                }
                (analytics ? options.analyticsServer : options.reportingServer) = value;
            } else if (name == "--ca-file") {
                // Just the path is kept. Reading the file, and telling a missing one from one that
                // is too large, is the work of installEndpoints.
                options.caFile = value;
            } else if (name == "--bluetooth") {
                // The two words are matched exactly, so "Primary" with a capital is refused.
                // Without this option the field keeps its initial value, as no branch here sets a
                // role by default.
                if (value == "primary") {
                    options.bluetooth = BluetoothRole::Primary;
                } else if (value == "side") {
                    options.bluetooth = BluetoothRole::Side;
                } else {
                    // The message repeats the value, so that a misspelt word can be seen in the
                    // error.
                    return "--bluetooth wants primary or side, got: " + value;
                }
            } else if (name == "--crash-log") {
                // Stored next to the other options without a check that they go together. The
                // usage text shows this option as a run of its own, and it is for the caller to
                // treat it so.
                options.crashLog = value;
            } else if (name == "--script") {
                options.scriptPath = value;
            } else if (name == "--usb-port") {
                // The value is a bare port with no host, so it is read here and not by
                // parseServer, which insists on a colon.
                const char* last = value.data() + value.size();
                unsigned port = 0;
                const auto [end, ec] = std::from_chars(value.data(), last, port);
                // One message serves every failure. An empty value gives invalid_argument, "23x"
                // stops before the end, "70000" is past the range, and a number too large for
                // unsigned sets the error code. 0 is refused as well, so it cannot be used to ask
                // the system for a free port.
                if (ec != std::errc() || end != last || port == 0 || port > 65535) {
                    return "--usb-port wants a port 1-65535, got: " + value;
                }
                // Asking for a port is asking for the channel, so --usb need not be given too.
                // This is set after the check, so a refused port does not switch the channel on.
                options.usb = true;
                // The check against 65535 above makes the narrowing to 16 bits exact.
                options.usbPort = static_cast<std::uint16_t>(port);
            } else {
                // What is left of the names in the two lists is --server and --wake-to, which take
                // the same HOST:PORT form. The name is tested again below to choose the field.
                auto read = parseServer(value);
                // get_if gives null when the variant holds an address, so a non-null pointer is
                // the error. For "--wake-to host:0" the whole message is "--wake-to: the port is
                // out of range (1-65535), got: host:0". After this line the variant must hold an
                // address, which is why the std::get below cannot throw.
                if (auto* problem = std::get_if<std::string>(&read)) return name + ": " + *problem + ", got: " + value;
                (name == "--wake-to" ? options.wakeTo : options.server) = std::get<ServerAddress>(std::move(read));
            }
            // An empty text means the option was accepted. Every branch that does not return a
            // message ends here, so a new branch needs a return of its own only when it refuses
            // something.
            return {};
        });
    // The error from the walk is passed on inside the result and not thrown, so a caller that
    // ignores it gets options that may be only partly filled.
    return parsed;
}

// The pointer is to a string literal: it stays good for the whole run and must not be freed. The
// text is written by hand and nothing ties it to the commands that are registered, so a command
// that is added, renamed or given other arguments has to be changed here as well. The file
// browser's commands, for example, are registered in FileBrowserCommands::install.
const char* HostOptions::commandHelp() {
    // In a raw string, quotes, parentheses and the \xNN below are printed as they stand, and every
    // space and line break counts, so the columns are lined up by hand and a source comment inside
    // would be printed. The text ends at the first closing parenthesis followed by help and a
    // quote, which it must not contain itself. Some numbers are copies of constants: the 1.2 s of
    // hold-row is FileBrowserCommands::kRowHold, and changing that means changing the text.
    return R"help(commands, one per line (points are screen points, from the top left of the screen whose
size trevlin prints first, and a gesture's points must lie on it; times are seconds; a line
starting with '#' is a comment; each line is echoed ("> LINE") as it runs, and its control
characters show there and in its error as \xNN):
  tap X Y [TAPS] [FINGERS]             tap, double tap (TAPS 2), two-finger tap (FINGERS 2)
  longpress X Y SECONDS [FINGERS]      touch and hold
  drag X1 Y1 X2 Y2 SECONDS [FINGERS]   move fingers across the pad (one finger: the pointer)
  scroll X1 Y1 X2 Y2 SECONDS           two fingers dragging together
  swipe X1 Y1 X2 Y2 FINGERS [SECONDS]  a quick multi-finger swipe
  pinch X Y FROM TO SECONDS            two fingers from FROM to TO points apart
  shake                                shake the device
  type TEXT                            type on the keyboard exactly what follows the
                                       space after "type", spaces included ("type" and
                                       two spaces types one space)
  paste TEXT                           paste TEXT (as exactly) over the selection, in one
                                       change
  delete [COUNT]   return              keyboard keys (delete removes a selection first)
  select LOCATION LENGTH               select characters of the typed text (the field
                                       starts with one space), for delete or replacing
  complete WORD    dictate             accept a word completion; dictation's placeholder
  press LABEL                          tap a button by its name: on the key bar SHIFT,
                                       CTRL, OPT, ALT, Keyboard, Function Keys, Number Pad,
                                       Remote (and Media, Web, Presentation, Tablet, Apps);
                                       the keys: F1..F12, ESCAPE, DELETE, HOME, END, PGUP,
                                       PGDN, ENTER, UP, DOWN, LEFT, RIGHT, HK1..HK4; the
                                       number pad: NUM0..NUM9, NUM_ADD, ..., Enter (SHIFT
                                       turns it to HOME, UP, PGUP, LEFT, ...); the status
                                       bar: "Swap View" (trackpad <-> motion pointer) and
                                       "Keyboard Button" (keyboard surfaces on or off); the
                                       motion pointer: Trigger, Left Button, Right Button,
                                       Scroll Pad; the media remote (Remote, then Media):
                                       Play, Next, Prev (a second press within 0.4 s seeks),
                                       Forward, Rewind, Vol Up, Vol Down, Mute, Plus, Minus,
                                       Menu, Eject, Output, Keypad, Custom 1..Custom 8;
                                       Output opens the computer's outputs: press a device
                                       by its name to choose it, or Cancel; the web remote
                                       (Remote, then Web): Back, Next (each waits 0.4 s for
                                       a second press, which cancels it), Location, Search
                                       (a second press within 0.4 s: Location), Home,
                                       Reload, Stop, Zoom Out, Zoom In, Bookmarks, New Tab,
                                       New Window; the volume pop-up (hold Media 1.5 s):
                                       Volume Up, Volume Down, Volume Mute;
                                       the presentation remote (Remote, then
                                       Presentation): Slide Show (start; while a show
                                       runs, the slide picker), Next Slide, Previous
                                       Slide, Full Remote (the lite remote's star), and on
                                       the full remote Go To Slide (the slide picker),
                                       Timer (start or stop the talk timer), Timer Setup,
                                       Pointer, Lite Remote; in the open slide picker a
                                       row by its title "N: TITLE", or Stop Slide Show;
                                       the settings (status bar: Settings): the computers
                                       found on the network by name (picking one connects
                                       to it), "IP Address" and "Port" (then type, and
                                       return or Done), the switches "Peer To Peer",
                                       "Bluetooth" and "USB", "Refresh USB", Done, and
                                       "Connection History": a computer's name there wakes
                                       it by wake-on-LAN, "Edit History" and "Close
                                       History"; a tab by its title (Server); the dock of
                                       the computer's applications (Remote, then Apps;
                                       shown at start): "press NAME" taps an application's
                                       icon (runs it, or brings it to the front when
                                       running), "File Browser" opens the file browser;
                                       "hold NAME" long-presses it, and its menu opens
                                       after 1 s ("await entry Close")
  files                                open the file browser (as the dock's folder icon
                                       does): it starts at the folder last shown
  open NAME                            in the file browser, tap the row NAME (a folder's
                                       name, a file's or program's name without its
                                       extension): a folder opens, a file or program runs
                                       on the computer and the browser closes
  back                                 the file browser's back button (the folder above)
  open #N | hold-row ROW | delete-row ROW    a row (ROW: its name, or #N, the N-th row
                                       the files line shows): open #N taps it; hold-row
                                       keeps a finger on it 1.2 s (the computer opens the
                                       folder that holds it, and the browser closes);
                                       delete-row swipes it and taps its Delete button
                                       (only a favourite's row: Favorites lists them, Add
                                       Favorite and alert Yes adds the folder shown)
  sort Name | Date | Asc | Desc        tap a segment of the sort header above the rows
                                       (the list is asked for again, sorted so)
  hold LABEL       release             keep a finger on a button (the motion pointer's
                                       Trigger), then lift it
  pick ENTRY                           slide the held finger onto a pop-up entry and lift
                                       it there: a dock menu's Open, Close, Hide, Shut
                                       Down..., Sleep or Show...; with no finger down, tap
                                       it (a row of a window list, by its title)
  attitude YAW PITCH ROLL              the phone's attitude in degrees (the motion
                                       pointer moves by the change while its trigger is
                                       held: 500 points per radian)
  accel X Y Z                          the accelerometer's reading in g
  volume up | volume down              press the phone's volume button: with "Use volume
                                       buttons" on (the default) the computer's volume
                                       changes (in presentation mode the slide), and the
                                       phone's own level stays where it was
  volume set LEVEL    volume           set the phone's volume (0 to 1); print it
  alert BUTTON                         answer the front alert with that button
  wait SECONDS                         let time pass
  crash SIGNAL                         crash the app for real, on purpose: SIGABRT,
                                       SIGBUS, SIGFPE, SIGILL, SIGSEGV or SIGTRAP by a real
                                       fault, or "exception" (uncaught); the crash log goes
                                       with the analytics' next report after a relaunch
  call incoming | dialing | connected | ended
                                       the phone network: a call comes in or is dialled
                                       (a new call), is answered, or hangs up (connected
                                       and ended go to the call last begun); the app takes
                                       it before the next command. A call under way when
                                       the app leaves the front pauses the computer's
                                       media; back in front after it, the media resume
  background       foreground          the home button (the app resigns and goes to the
                                       background: it disconnects unless told to stay),
                                       then the app's icon (it comes back and reconnects)
  shortcut TYPE                        the app icon's quick action TYPE (MediaMode,
                                       WebMode, PresentationMode, TabletMode) from the home
                                       screen: the app goes to the background first when
                                       in front, and comes back in that mode
  await WHAT [VALUE]                   wait up to 15 s until WHAT (connection, loading,
                                       status, message, bluetooth, files, dock, volume,
                                       servers, lights, compose, opened: the computer's
                                       volume the volume indicator shows; slide, title,
                                       notes, timer: the presentation remote's counter
                                       ("3/30"), slide title, notes and talk timer; or alert:
                                       the front alert's title, else its message) shows VALUE
                                       (no VALUE: nothing); else the run fails. bluetooth
                                       shows "subscribed by NAME" once the computer NAME
                                       listens on the Bluetooth LE link; files shows
                                       "FOLDER: ROW, ROW (SIZE), ..." while the file browser
                                       is up; dock shows "loading" or "N icons" (the icons on
                                       its shelves); servers the settings' server list
                                       ("NAME, NAME"), lights their link lights ("wifi green,
                                       peer-to-peer red, usb red"); pen the tablet's pen
                                       status ("Alive", "Scanning", "Pairing",
                                       "Connected", "Disconnected", "Off"), pen-light its
                                       connection light (green, red), pen-tip the tip of
                                       its Kestrel pen (down, up; nothing without one)
  await-limit SECONDS                  later awaits wait up to SECONDS instead of 15 s
  tablet open | close                  show the drawing tablet (its pen driver starts), or
                                       press its close button; strokes are drags on it
  pen type finger|quill|pencil|N       choose the tablet's pen as the stylus chooser does
                                       (Touch, Quill Touch, Pencil), or store the pen type
                                       N (3: Kestrel); the tablet takes it when it opens
  force F [MAX]                        fingers press with force F of MAX (default 6.67)
                                       from now on (0: no force sensing)
  touch down X Y | touch move X Y [SECONDS] | touch up
                                       a finger comes down, slides in SECONDS (default at
                                       once) and lifts, while other commands run between
  pen tip down|up                      the simulated pen (--pen-control; a Kestrel pen
                                       while pen type 3 is stored, else a Quill pen)
                                       presses its tip fully, or lifts it
  pen pressure RAW                     ... presses its tip with RAW (0-2047)
  pen button 1|2 down|up               ... presses or releases a button
  pen await KIND [WORD...]             wait up to 60 s until the simulated pen has
                                       received a frame of the air that matches (pen-sim's
                                       log: "READ * * 2A58", the read of a Quill pen's
                                       calibration)
  await label NAME                     wait up to 15 s until a view labelled NAME can be
                                       tapped (a computer found for the settings' list)
  await entry ENTRY                    wait up to 15 s until a pop-up shows ENTRY (a held
                                       dock icon's menu)
  screen tablet | news URL             put up the tablet introduction page, or the news
                                       screen for URL. The settings' Options and Support
                                       tabs (Settings, then the tab's title): options are
                                       switches named by their row ("press Sound", "press
                                       Sleep"; scroll with drag for the lower rows) and
                                       sliders ("slide Frequency 57"); support rows are
                                       pressed by their titles ("press Tell a friend",
                                       "press Tweet about us", "press Post on Facebook",
                                       "press Join mailing list"); Done saves every tab,
                                       closes and applies the settings
  slide LABEL VALUE                    drag the slider LABEL to VALUE
  spin tag N SECONDS                   spin the wheels of the date picker with tag N (dump
                                       shows tags; Timer Setup's is 3301) to a count-down
                                       of SECONDS
  slide-picture left | right           on the full presentation remote's slide show, tap
                                       the left or right part of the slide picture shown:
                                       back or on (a build step, else a slide)
  slide-strip left | right             swipe across the picture: left brings the next
                                       slide, right the previous (the computer is asked
                                       to go there)
  link URL                             tap a link to URL on the web page in front (the
                                       tablet page sends http(s) links to the computer)
  compose send | save | cancel         answer the mail or post composer on screen; await
                                       compose shows what it holds, await opened the last
                                       address handed to the system (a "mailto:" one when
                                       no mail account is set up, as on this machine)
  password TEXT                        answer the password prompt: when the computer
                                       wants a password, an alert "For: COMPUTER" with
                                       [Cancel] [OK] appears that "asks for: password
                                       (hidden)"; this puts TEXT in its hidden field and
                                       presses OK (the app logs in again with it and
                                       keeps it for that computer). The same by hand:
                                       type TEXT, then alert OK; alert Cancel declines
  dump                                 print the screen: every visible view, the alerts
                                       and the keyboard
  find tag N | text T | label L | class NAME    print one view's line
  help                                 print these commands
  quit                                 end the run (so does the end of the input, or
                                       Ctrl-C)

exit status: 0 when every command ran, 1 when one failed or the output could not be
written, 2 for a bad command line, a script that cannot be read (missing, a directory,
above 16 MB), a home that cannot keep settings or a report server's URL no report can
reach, 128 + the signal's number when a signal (Ctrl-C: SIGINT; SIGTERM; SIGHUP, the
terminal closed; SIGPIPE, the output's reader gone) ended it.
example:
  trevlin --server 127.0.0.1:9099 <<'END'
  await connection connected
  drag 100 100 200 150 0.5
  tap 200 150
  type hello
  return
  press Swap View
  hold Trigger
  wait 0.3
  attitude 5 2 0
  wait 0.2
  release
  END
)help";
}

// Builds a new string at every call: first the options, then the whole command help. The option
// names here repeat the two lists in parse, and the compiler does not compare them, so the two
// have to be kept alike by hand. Defaults are described here but not set in parse, which stores
// only what was given; a default that changes elsewhere must be changed in this text too.
std::string HostOptions::usage() {
    // The text starts right after the opening parenthesis, so the output has no empty first line,
    // and it ends with an empty line that sets the commands apart from the options. The command
    // help is wrapped in a std::string because a literal and a const char pointer cannot be added;
    // with a string on one side the plus joins the two texts.
    return R"help(usage: trevlin [--home DIR] [--server HOST:PORT] [--usb] [--usb-port PORT]
               [--bluetooth primary|side] [--air PATH] [--wake-to HOST:PORT]
               [--analytics-server URL] [--reporting-server URL] [--ca-file PATH]
               [--pen-control PATH] [--script FILE]
       trevlin --crash-log FILE

Runs the Trevlin remote on this machine: the trackpad screen, headless, connected to a
desktop server. You play the user with commands; trevlin prints what the user would see
change: the connection light, the loading panel ("Searching...", "Connecting..."), the
status messages and the floating messages, the computer on the Bluetooth LE link, the file
browser's folder and rows, the settings' server list and link lights, and every alert with
its buttons.

options:
  --home DIR           keep settings, keychain and received files in DIR (default:
                       $TREVLIN_HOME, else $XDG_DATA_HOME/trevlin, else ~/.local/share/trevlin).
                       In DIR/Library/Preferences, BundleInfo.plist replaces keys of the
                       app's Info.plist (such as the SDKs' endpoints) and TrustAnchors.pem
                       holds the only authorities HTTPS servers are trusted by
  --server HOST:PORT   connect to this server instead of searching the network, for this
                       run only (as the fixed address the server settings screen writes;
                       the address stored before is back when the run ends); [IPv6]:PORT
  --usb                start the USB channel, as its switch on the server settings screen
                       does: the app tries the cable first, listening on its device port
                       on 127.0.0.1 for the computer (desktop-sim --usb-port PORT plays it),
                       and falls back to the network after 1 s without one; for this
                       run only
  --usb-port PORT      the device port the USB channel listens on (default 2345); implies
                       --usb
  --bluetooth ROLE     start the Bluetooth LE link to the computer at launch, as the
                       settings screen does: "primary" carries every record over it (the
                       setting BluetoothIsPrimaryConnection; no TCP link, no login), "side"
                       carries the realtime records (moves, clicks, scrolls) while logged in
                       over TCP. The computer is a central on the same air, such as
                       desktop-sim --air PATH. For this run only.
  --air PATH           the simulated Bluetooth LE radio's air to join (a socket of tools/air;
                       default: $TREVLIN_AIR). Without an air, Bluetooth is unsupported.
  --pen-control PATH   the control socket of a simulated pen on the air (pen-sim --control
                       PATH), which the pen commands drive
  --wake-to HOST:PORT  send the wake-on-LAN packets (the connection history wakes a
                       computer it lists) there instead of the broadcast to port 60000
  --analytics-server URL
                       send the usage reports to URL (https:// when no scheme is given):
                       written into the home's BundleInfo.plist, so later runs keep it.
                       Without it no report leaves the device; the newest 50 wait in the
                       home
  --reporting-server URL
                       the crash reporter's server: its settings come from URL, crashes of
                       earlier runs go where those settings say (https within URL's host);
                       written into the home's BundleInfo.plist (FaultlineAPIEndpoint), so
                       later runs keep it. Without it crash reports wait in the home
  --ca-file PATH       trust HTTPS servers by the authority certificates (PEM) of PATH
                       alone: copied into the home's TrustAnchors.pem, so later runs keep it
  --script FILE        run the commands of FILE, then quit; the first command that fails
                       ends the run. Without it commands are read from standard input
                       until it ends, and a command that fails (a typo, an unknown word)
                       prints its error and the session goes on. Before quitting, the app
                       runs one more second, so that releases the pad still owes (the
                       second half of a tap, a drag-lock release) reach the server.
  --crash-log FILE     print the crash log FILE (as the crash reporter writes it) in the
                       text crash log layout, and exit; a log that does not decode is named
                       with the reason, and the exit status is 1
  -h, --help           show this text

)help" + std::string(commandHelp());
}

} // namespace trevlin::host
