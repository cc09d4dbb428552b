/*
 * Turns calls for pointer, keys, media, slides, applications and files into command records and
 * hands their bytes to the sender. Pointer, click, scroll, zoom and pen records take the sender's
 * realtime route, the others its ordinary one. Sender and delegate are held weakly; once one is
 * gone, what was meant for it is dropped without a report. Where a call has a status text, the
 * record goes first and the text then goes to the delegate. A missing text ends a record, so the
 * order of fields decides what is lost with it.
 */
#include "Classes/connection/CorvaneProtocolHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Classes/connection/CommandRecord.h"
#include "Classes/connection/codec/CommandWords.h"
#include "platform/values/Geometry.h"
#include "platform/values/Text.h"
#include "platform/storage/UserDefaults.h"

namespace trevlin {
namespace {

// The settings key that swaps the mouse buttons for left-handed use.
constexpr const char* kLeftHandOnKey = "LeftHandOn";
// The scroll area's tap travels as this hot key.
constexpr std::string_view kScrollTapKey = "B1";
// The key code of every key that is not a single character.
constexpr int kNamedKeyCode = -1;
// Room for the numbers of a pointer, click or scroll record: what a touch produces fits.
constexpr std::size_t kNumberFieldBytes = 12;

// Feeds the storage estimate of a record only; a missing text counts as 0 because it writes
// nothing.
std::size_t sizeOf(CorvaneProtocolHandler::OptionalText text) { return text ? text->size() : 0; }

// A key of one UTF-16 unit gives its first byte read as a signed value: "a" gives 97, a first byte
// of 0xC3 gives -61. A missing, empty or longer key, "VOLUP" for one, gives -1.
int keyCode(CorvaneProtocolHandler::OptionalText key) {
    if (!key || pf::utf16Length(*key) != 1) return kNamedKeyCode;
    return static_cast<std::int8_t>((*key)[0]);
}

// A slide coordinate as "%d" of a C cast: truncated toward zero; kept in int's range so that
// an odd value cannot make the conversion undefined.
int truncatedCoordinate(double value) {
    // std::clamp would hand a NaN through unchanged, as each comparison with it is false, so it is
    // caught first.
    if (std::isnan(value)) return 0;
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    // Both limits of int are exact in a double, so the clamped value fits the cast. 3.9 gives 3
    // and -3.9 gives -3.
    return static_cast<int>(std::trunc(std::clamp(value, kMin, kMax)));
}

// Counts as on only when the key has a stored value that reads as a string and is true. The
// setting is read anew at each click, so a change applies from the next one.
bool leftHandOn() {
    const pf::UserDefaults defaults = pf::UserDefaults::standardUserDefaults();
    return defaults.stringForKey(kLeftHandOnKey) && defaults.boolForKey(kLeftHandOnKey);
}

} // namespace

// --- Send paths and status text -------------------------------------------------------------

void CorvaneProtocolHandler::sendData(const std::string& record) const {
    // lock() keeps the sender alive until the call returns.
    if (const auto sender = sender_.lock()) sender->sendData(record);
}

void CorvaneProtocolHandler::send(const CommandRecord& record) const { sendData(record.bytes()); }

[[gnu::hot]] void CorvaneProtocolHandler::sendRealtime(const CommandRecord& record) const {
    if (const auto sender = sender_.lock()) sender->sendRealtimeData(record.bytes());
}

void CorvaneProtocolHandler::animateMessage(std::string_view text) const {
    if (const auto delegate = delegate_.lock()) delegate->gotStatusMessage(std::string(text));
}

void CorvaneProtocolHandler::floatStatus(OptionalText text) const {
    // A missing text leaves the status as it is, while an empty one is still delivered to the
    // delegate.
    if (text) animateMessage(*text);
}

void CorvaneProtocolHandler::setClipboardOptionOn(bool sync, bool alerts) {
    // Must be stored before sendClipboardOptions(), which reads the member. Only the sync choice
    // goes into that record; the alerts choice is just kept here.
    clipboardSyncOn_ = sync;
    clipboardAlertOn_ = alerts;
    sendClipboardOptions();
}

// --- Pointer and gestures -------------------------------------------------------------------

[[gnu::hot]] void CorvaneProtocolHandler::sendMouseMoveX(float x, float y, bool air, OptionalText modifier) {
    // The temporary record lives until the whole expression ends, so the reference the chain
    // returns is still good inside sendRealtime(). For 1.5, -2 and no air the fields are "1.50",
    // "-2.00" and "0", then the modifier.
    sendRealtime(CommandRecord(CommandWords::kMove, 3 * kNumberFieldBytes + sizeOf(modifier))
                     .twoDecimals(x)
                     .twoDecimals(y)
                     .flag(air)
                     .text(modifier));
}

// Passes an empty modifier, not a missing one, so the record still has its fourth field.
void CorvaneProtocolHandler::sendMouseMoveX(float x, float y, bool air) { sendMouseMoveX(x, y, air, ""); }

void CorvaneProtocolHandler::sendMouseClickDown(bool down, bool isLeft, OptionalText modifier) {
    // Swapped before the record is built: with the setting on, a left press goes out as "R", "D".
    // Callers pass the button as touched and must not swap it themselves.
    if (leftHandOn()) isLeft = !isLeft;
    sendRealtime(CommandRecord(CommandWords::kClick, 8 + sizeOf(modifier))
                     .text(isLeft ? "L" : "R")
                     .text(down ? "D" : "U")
                     .text(modifier));
}

// The steps go out as whole numbers with their sign; a missing modifier leaves the record with two
// fields.
void CorvaneProtocolHandler::sendMouseScrollX(int dx, int dy, OptionalText modifier) {
    sendRealtime(CommandRecord(CommandWords::kScroll, 2 * kNumberFieldBytes + sizeOf(modifier))
                     .integer(dx)
                     .integer(dy)
                     .text(modifier));
}

void CorvaneProtocolHandler::sendMouseZoom(int amount) {
    sendRealtime(CommandRecord(CommandWords::kZoom).integer(amount));
}

void CorvaneProtocolHandler::sendGesture(OptionalText name) {
    // The extra byte in the estimate is for the separator in front of the name.
    send(CommandRecord(CommandWords::kGesture, sizeOf(name) + 1).text(name));
}

// The two-argument form sends the key without a press state; the empty name still reaches the
// delegate as a status text.
void CorvaneProtocolHandler::sendScrollTap() { sendHotKey(kScrollTapKey, ""); }

// Sends "D" or "U" after the key, and the empty status text goes out on release only.
void CorvaneProtocolHandler::sendScrollTapDown(bool down) { sendHotKey(kScrollTapKey, "", down); }

void CorvaneProtocolHandler::sendTabletX(float x, float y, float relativeX, float relativeY, float pressure,
                                         std::uint8_t buttons, int penType) {
    // Five floats with six decimals, then two integers, all present in each record. A value such
    // as "0.250000" takes 9 bytes with its separator, within the 12 allowed per number.
    sendRealtime(CommandRecord(CommandWords::kTablet, 7 * kNumberFieldBytes)
                     .sixDecimals(x)
                     .sixDecimals(y)
                     .sixDecimals(relativeX)
                     .sixDecimals(relativeY)
                     .sixDecimals(pressure)
                     .integer(buttons)
                     .integer(penType));
}

void CorvaneProtocolHandler::sendTabletWorkspaceScale(float scale, float widthMultiplier, float heightMultiplier,
                                                      float offsetX, float offsetY, bool active) {
    // Uses the ordinary route, unlike the pen samples of sendTabletX().
    send(CommandRecord(CommandWords::kTabletWorkspace, 6 * kNumberFieldBytes)
             .sixDecimals(scale)
             .sixDecimals(widthMultiplier)
             .sixDecimals(heightMultiplier)
             .sixDecimals(offsetX)
             .sixDecimals(offsetY)
             .flag(active));
}

// --- Keys -----------------------------------------------------------------------------------

void CorvaneProtocolHandler::sendKeyChar(OptionalText key, OptionalText modifiers) {
    // Key "a" with "CTRL" gives the fields "97", "a", "CTRL"; a named key gives "-1" and its name.
    // With a missing key only the "-1" remains, since the nil text also cuts off the modifiers.
    send(CommandRecord(CommandWords::kKey, 8 + sizeOf(key) + sizeOf(modifiers))
             .integer(keyCode(key))
             .text(key)
             .text(modifiers));
}

// The empty modifiers keep the third field in the record.
void CorvaneProtocolHandler::sendKeyChar(OptionalText key) { sendKeyChar(key, ""); }

void CorvaneProtocolHandler::sendKeyChar(OptionalText key, OptionalText modifiers, bool down) {
    // The press state is the fourth field, "1" or "0". It follows the modifiers, so pass "" for
    // none: a missing value there would drop the state as well.
    send(CommandRecord(CommandWords::kKey, 10 + sizeOf(key) + sizeOf(modifiers))
             .integer(keyCode(key))
             .text(key)
             .text(modifiers)
             .flag(down));
}

// With two texts the second is the status name and stays on the phone; modifiers go through the
// form with three.
void CorvaneProtocolHandler::sendKey(OptionalText key, OptionalText name) {
    sendKeyChar(key);
    floatStatus(name);
}

// The middle text is the modifiers, the last the status name. Mixing them up compiles, as the
// types are the same.
void CorvaneProtocolHandler::sendKey(OptionalText key, OptionalText modifiers, OptionalText name) {
    sendKeyChar(key, modifiers);
    floatStatus(name);
}

void CorvaneProtocolHandler::sendWord(OptionalText text) {
    // A text of one unit or less sends nothing; single characters go through sendKeyChar(). An
    // emoji of two UTF-16 units passes this test.
    if (!text || pf::utf16Length(*text) <= 1) return;
    send(CommandRecord(CommandWords::kKeyString, text->size() + 1).text(text));
}

void CorvaneProtocolHandler::sendHotKey(OptionalText key, OptionalText name) {
    send(CommandRecord(CommandWords::kHotKey, sizeOf(key) + 1).text(key));
    floatStatus(name);
}

void CorvaneProtocolHandler::sendHotKey(OptionalText key, OptionalText name, bool down) {
    // A missing key ends the record at once, so the "D" or "U" is left out too.
    send(CommandRecord(CommandWords::kHotKey, sizeOf(key) + 3).text(key).text(down ? "D" : "U"));
    // A press and its release are two records, but the name is floated once, on release.
    if (!down) floatStatus(name);
}

void CorvaneProtocolHandler::sendProgramKey(OptionalText key, OptionalText name) {
    send(CommandRecord(CommandWords::kProgramKey, sizeOf(key) + 1).text(key));
    floatStatus(name);
}

// A missing param gives the same bytes as the form without one; an empty param adds an empty
// field.
void CorvaneProtocolHandler::sendProgramKey(OptionalText key, OptionalText param, OptionalText name) {
    send(CommandRecord(CommandWords::kProgramKey, sizeOf(key) + sizeOf(param) + 2).text(key).text(param));
    floatStatus(name);
}

void CorvaneProtocolHandler::openLink(OptionalText url) {
    send(CommandRecord(CommandWords::kOpenLink, sizeOf(url) + 1).text(url));
}

// --- Media, volume and output devices --------------------------------------------------------

void CorvaneProtocolHandler::sendVolUp() {
    sendKeyChar("VOLUP");
    // The key is sent either way; the text is floated only when there is no volume service.
    if (!hasAudioVolumeService()) animateMessage("Vol Up");
}

void CorvaneProtocolHandler::sendVolDown() {
    sendKeyChar("VOLDOWN");
    if (!hasAudioVolumeService()) animateMessage("Vol Down");
}

void CorvaneProtocolHandler::sendVolMute() { sendKey("VOLMUTE", "Mute"); }
// Interrupt and resume send the same key as mute and differ from it in the modifiers alone.
void CorvaneProtocolHandler::sendMediaInterrupt() { sendKey("VOLMUTE", "ALT", "Interrupt"); }
void CorvaneProtocolHandler::sendMediaResume() { sendKey("VOLMUTE", "ALT+CTRL", "Resume"); }
void CorvaneProtocolHandler::sendMediaEject() { sendKey("EJECT", "Eject"); }
// The first text travels in the record, the second is only the status shown here, so changing the
// second does not alter what is sent.
void CorvaneProtocolHandler::sendMediaTrackForward() { sendProgramKey("TRACKFORWARD", "Forward"); }
void CorvaneProtocolHandler::sendMediaTrackRewind() { sendProgramKey("TRACKREWIND", "Rewind"); }
void CorvaneProtocolHandler::sendMediaTrackNext() { sendProgramKey("TRACKNEXT", "Next"); }
void CorvaneProtocolHandler::sendMediaTrackPrev() { sendProgramKey("TRACKPREV", "Prev"); }
void CorvaneProtocolHandler::sendMediaPlayPause() { sendProgramKey("PLAYPAUSE", "Play"); }
void CorvaneProtocolHandler::sendMediaPlus() { sendProgramKey("MEDIAPLUS", "+"); }
void CorvaneProtocolHandler::sendMediaMinus() { sendProgramKey("MEDIAMINUS", "-"); }
void CorvaneProtocolHandler::sendMediaMenu() { sendProgramKey("MEDIAMENU", "Menu"); }

void CorvaneProtocolHandler::sendMediaCustom(int n) {
    // n counts from 1. Testing n < 1 first keeps a negative number from turning into a huge size
    // in the cast. With three keys, 3 reads index 2 and 4 sends nothing.
    if (!mediaCustomKeys_ || n < 1 || static_cast<std::size_t>(n) > mediaCustomKeys_->size()) return;
    // The number is part of the key's name ("MEDIACUSTOMKEY3"), not a field of its own.
    const std::string keyName = "MEDIACUSTOMKEY" + std::to_string(n);
    // The list entry serves as the status text only; the record carries the numbered key name.
    sendProgramKey(keyName, (*mediaCustomKeys_)[static_cast<std::size_t>(n) - 1]);
}

// No fields follow, so nothing beyond the word is reserved.
void CorvaneProtocolHandler::sendGetOutputDevices() { send(CommandRecord(CommandWords::kGetOutputDevices, 0)); }

void CorvaneProtocolHandler::selectOutputDeviceByName(OptionalText name, OptionalText source, OptionalText type) {
    // A missing source drops the type as well, even when a type is given.
    send(CommandRecord(CommandWords::kSetOutputDevice, sizeOf(name) + sizeOf(source) + sizeOf(type) + 3)
             .text(name)
             .text(source)
             .text(type));
}

// --- Web browser ----------------------------------------------------------------------------

void CorvaneProtocolHandler::sendBrowserBack() { sendProgramKey("BROWSERBACK", "Back"); }
void CorvaneProtocolHandler::sendBrowserNext() { sendProgramKey("BROWSERNEXT", "Next"); }
void CorvaneProtocolHandler::sendBrowserLocation() { sendProgramKey("BROWSERLOCATION", "Location"); }
void CorvaneProtocolHandler::sendBrowserSearch() { sendProgramKey("BROWSERSEARCH", "Search"); }
void CorvaneProtocolHandler::sendBrowserHome() { sendProgramKey("BROWSERHOME", "Home"); }
void CorvaneProtocolHandler::sendBrowserReload() { sendProgramKey("BROWSERRELOAD", "Reload"); }
void CorvaneProtocolHandler::sendBrowserStop() { sendProgramKey("BROWSERSTOP", "Stop"); }
// The zoom keys travel under the names MINUS and PLUS, with the sign alone as status.
void CorvaneProtocolHandler::sendBrowserZoomOut() { sendProgramKey("BROWSERMINUS", "-"); }
void CorvaneProtocolHandler::sendBrowserZoomIn() { sendProgramKey("BROWSERPLUS", "+"); }
void CorvaneProtocolHandler::sendBrowserBookmarks() { sendProgramKey("BROWSERBOOKMARKS", "Bookmarks"); }
void CorvaneProtocolHandler::sendBrowserNewTab() { sendProgramKey("BROWSERNEWTAB", "New Tab"); }
void CorvaneProtocolHandler::sendBrowserNewWindow() { sendProgramKey("BROWSERNEWWINDOW", "New Window"); }

// --- Presentation ---------------------------------------------------------------------------
// Every presentation key floats the empty status text.

void CorvaneProtocolHandler::sendPresentationNext() { sendProgramKey("PRESENTATIONNEXT", ""); }
void CorvaneProtocolHandler::sendPresentationBack() { sendProgramKey("PRESENTATIONBACK", ""); }
void CorvaneProtocolHandler::sendPresentationStart() { sendProgramKey("PRESENTATIONSTART", ""); }
void CorvaneProtocolHandler::sendPresentationStop() { sendProgramKey("PRESENTATIONSTOP", ""); }
void CorvaneProtocolHandler::sendPresentationGetSlideList() { sendProgramKey("PRESENTATIONGETSLIDELIST", ""); }
void CorvaneProtocolHandler::sendPresentationHidePointer() { sendProgramKey("PRESENTATIONHIDEPOINTER", ""); }

void CorvaneProtocolHandler::sendPresentationGotoSlide(int n) {
    // Here the number is a field of its own, not part of the key's name as in sendMediaCustom().
    send(CommandRecord(CommandWords::kProgramKey).text("PRESENTATIONGOTOSLIDE").integer(n));
    animateMessage("");
}

void CorvaneProtocolHandler::sendPresentationGetSlide(int n) {
    // Shares its key name with sendPresentationGetSlides(); one number after it asks for one
    // slide, two for a range.
    send(CommandRecord(CommandWords::kProgramKey).text("PRESENTATIONGETSLIDE").integer(n));
    animateMessage("");
}

void CorvaneProtocolHandler::sendPresentationGetSlides(int first, int last) {
    // Both numbers go out as given, in this order, with no check that first comes before last.
    send(CommandRecord(CommandWords::kProgramKey).text("PRESENTATIONGETSLIDE").integer(first).integer(last));
    animateMessage("");
}

void CorvaneProtocolHandler::sendPresentationShowPointerOnSlide(const pf::Point& point) {
    // 64 bytes hold the longest case: 31 for the key name and its separator, and 12 for each int
    // of up to 11 characters with its own, 55 in all.
    send(CommandRecord(CommandWords::kProgramKey, 64)
             .text("PRESENTATIONSHOWPOINTERONSLIDE")
             .integer(truncatedCoordinate(point.x))
             .integer(truncatedCoordinate(point.y)));
    animateMessage("");
}

void CorvaneProtocolHandler::sendPresentationOption(bool pro) {
    // The choice picks the option's name, not its value: the value is "1" for both, so passing
    // false does not send a "0".
    send(CommandRecord(CommandWords::kSetOption).text(pro ? "PRESENTATIONPRO" : "PRESENTATION").text("1"));
}

void CorvaneProtocolHandler::sendPresentationSetProperties(bool pro) { sendPresentationOption(pro); }

// --- Options, modes, applications and files ---------------------------------------------------

void CorvaneProtocolHandler::sendClipboardOptions() {
    // Reads the stored choice, so it can be called again to repeat the current setting.
    send(CommandRecord(CommandWords::kSetOption).text("CLIPBOARDSYNC").flag(clipboardSyncOn_));
}

void CorvaneProtocolHandler::switchToMediaMode() { switchToMode(1); }
void CorvaneProtocolHandler::switchToWebMode() { switchToMode(2); }
void CorvaneProtocolHandler::switchToPresentationMode() { switchToMode(3); }

void CorvaneProtocolHandler::switchToMode(int mode) {
    // A named record, because the field depends on the branch; it must be filled in place, as it
    // can be neither copied nor moved.
    CommandRecord record(CommandWords::kSwitchMode, 16);
    switch (mode) {
    case 1: record.text("MEDIA"); break;
    case 2: record.text("WEB"); break;
    case 3: record.text("PRESENTATION"); break;
    // An unknown mode adds no field, and the word still goes out alone.
    default: break;
    }
    send(record);
}

void CorvaneProtocolHandler::runApplication(OptionalText key) {
    // The action comes first, so a missing key still leaves "RUN" in the record.
    send(CommandRecord(CommandWords::kSendProgramAction, sizeOf(key) + 5).text("RUN").text(key));
}

void CorvaneProtocolHandler::sendApplicationAction(std::string_view action, OptionalText key, OptionalText pid,
                                                   bool isWindow) {
    // On the wire the pid comes before the key, the reverse of the parameters. A missing pid
    // therefore drops the key and the window field too; pass "" to keep them.
    send(CommandRecord(CommandWords::kSendProgramAction, action.size() + sizeOf(key) + sizeOf(pid) + 5)
             .text(action)
             .text(pid)
             .text(key)
             .text(isWindow ? "1" : "0"));
}

void CorvaneProtocolHandler::switchApplication(OptionalText key, OptionalText pid, bool isWindow) {
    sendApplicationAction("SWITCH", key, pid, isWindow);
}

void CorvaneProtocolHandler::closeApplication(OptionalText key, OptionalText pid, bool isWindow) {
    sendApplicationAction("CLOSE", key, pid, isWindow);
}

void CorvaneProtocolHandler::hideApplication(OptionalText key, OptionalText pid, bool isWindow) {
    sendApplicationAction("HIDE", key, pid, isWindow);
}

void CorvaneProtocolHandler::shutdownComputer(bool sleep) {
    // One command serves both; true gives "SLEEP", false "SHUTDOWN".
    send(CommandRecord(CommandWords::kSendSystemAction).text(sleep ? "SLEEP" : "SHUTDOWN"));
}

void CorvaneProtocolHandler::showAppWindowNotification(bool show, OptionalText title, OptionalText path) {
    CommandRecord record(CommandWords::kSendAppNotification, sizeOf(title) + sizeOf(path) + 8);
    if (show) {
        // A missing title also leaves out the path, since the record ends there.
        record.text("SHOW").text(title).text(path);
    } else {
        // Title and path are ignored when hiding; they only enlarge the storage estimate.
        record.text("HIDE");
    }
    send(record);
}

void CorvaneProtocolHandler::getManagedProgramListForType(OptionalText type) {
    send(CommandRecord(CommandWords::kGetManagedProgramList, sizeOf(type) + 1).text(type));
}

void CorvaneProtocolHandler::requestFolderPath(OptionalText folder) {
    send(CommandRecord(CommandWords::kGetFolderPath, sizeOf(folder) + 1).text(folder));
}

void CorvaneProtocolHandler::requestFileList(OptionalText path, OptionalText sortType, OptionalText sortOrder) {
    // A missing path becomes an empty field, so that sort type and order keep their places; a nil
    // text there would end the record. A missing sort type still takes the order with it.
    send(CommandRecord(CommandWords::kGetFilesForPath, sizeOf(path) + sizeOf(sortType) + sizeOf(sortOrder) + 3)
             .text(path.value_or(""))
             .text(sortType)
             .text(sortOrder));
}

// Directory and file name travel as two fields, not joined into a path; without a directory the
// file name is left out as well.
void CorvaneProtocolHandler::requestFileIconForPath(OptionalText directory, OptionalText fileName) {
    send(CommandRecord(CommandWords::kGetIconForPath, sizeOf(directory) + sizeOf(fileName) + 2)
             .text(directory)
             .text(fileName));
}

} // namespace trevlin
