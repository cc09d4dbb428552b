/*
 * Fixes the protocol's vocabulary as compile-time text, with no state and no behaviour. Code that
 * builds a record and code that recognises one share these constants, so both sides of a
 * comparison have the same spelling. Changing a literal changes what goes over the wire, while
 * renaming a constant does not. The grouping by direction lives in comments alone: every constant
 * has the same type, so the compiler accepts a gesture name where a command word belongs.
 */
#pragma once
// The command words (field 0 of a record) the app sends and the server sends, and the gesture
// names that travel in a GESTURE record, spelled as on the wire. Shared by the app's
// connection, its surfaces and the widget.

#include <string_view>

namespace trevlin {

class CommandWords final {
public:
    // The class serves as a named scope and has no instances; its static constexpr members are
    // implicitly inline, so the header can be included widely without separate definitions.
    CommandWords() = delete;

    // --- App to server ------------------------------------------------------------------
    static constexpr std::string_view kConnect = "CONNECT";
    static constexpr std::string_view kRefresh = "REFRESH";
    static constexpr std::string_view kPingUDP = "PINGUDP";
    static constexpr std::string_view kMove = "MOVE";
    static constexpr std::string_view kClick = "CLICK";
    static constexpr std::string_view kScroll = "SCROLL";
    static constexpr std::string_view kZoom = "ZOOM";
    // Joined with kSwipeUp by Utils::getCommandString, this makes 7 + 1 + 17 = 25 bytes before the
    // record's end byte. That function takes std::string fields, so these views need an explicit
    // conversion.
    static constexpr std::string_view kGesture = "GESTURE";
    static constexpr std::string_view kTablet = "TABLET";
    static constexpr std::string_view kTabletWorkspace = "TABLETWORKSPACE";
    // Match the whole field, not a prefix: KEY also begins KEYSTRING, as TABLET begins
    // TABLETWORKSPACE and CONNECT begins CONNECTED.
    static constexpr std::string_view kKey = "KEY";
    static constexpr std::string_view kKeyString = "KEYSTRING";
    static constexpr std::string_view kHotKey = "HOTKEY";
    static constexpr std::string_view kProgramKey = "PROGRAMKEY";
    static constexpr std::string_view kOpenLink = "OPENLINK";
    static constexpr std::string_view kGetOutputDevices = "GETOUTPUTDEVICES";
    static constexpr std::string_view kSetOutputDevice = "SETOUTPUTDEVICE";
    static constexpr std::string_view kSetOption = "SETOPTION";
    static constexpr std::string_view kSendProgramAction = "SENDPROGRAMACTION";
    static constexpr std::string_view kSendSystemAction = "SENDSYSTEMACTION";
    static constexpr std::string_view kSendAppNotification = "SENDAPPNOTIFICATION";
    static constexpr std::string_view kGetManagedProgramList = "GETMANAGEDPROGRAMLIST";
    // Dropping GET here happens to spell the server's FOLDERPATH, but GETOUTPUTDEVICES does not
    // yield OUTPUTDEVICELIST that way, so server words cannot be derived from requests.
    static constexpr std::string_view kGetFolderPath = "GETFOLDERPATH";
    static constexpr std::string_view kGetFilesForPath = "GETFILESFORPATH";
    static constexpr std::string_view kGetIconForPath = "GETICONFORPATH";
    static constexpr std::string_view kSwitched = "SWITCHED";

    // --- Both ways ----------------------------------------------------------------------
    static constexpr std::string_view kSwitchMode = "SWITCHMODE";
    static constexpr std::string_view kClipboardUpdate = "CLIPBOARDUPDATE";

    // --- Server to app ------------------------------------------------------------------
    static constexpr std::string_view kConnected = "CONNECTED";
    // One letter longer than the app's HOTKEY, and a different word in the other direction.
    static constexpr std::string_view kHotKeys = "HOTKEYS";
    static constexpr std::string_view kMediaCustomKeys = "MEDIACUSTOMKEYS";
    static constexpr std::string_view kAlive = "ALIVE";
    static constexpr std::string_view kMessage = "MESSAGE";
    // The SEND prefix does not show direction: this word comes from the server, while
    // SENDPROGRAMACTION goes to it.
    static constexpr std::string_view kSendFile = "SENDFILE";
    static constexpr std::string_view kMediaTrackUpdate = "MEDIATRACKUPDATE";
    static constexpr std::string_view kMediaAlbumUpdate = "MEDIAALBUMUPDATE";
    static constexpr std::string_view kAudioChanged = "AUDIOCHANGED";
    static constexpr std::string_view kOutputDeviceList = "OUTPUTDEVICELIST";
    static constexpr std::string_view kFolderPath = "FOLDERPATH";
    static constexpr std::string_view kFileList = "FILELIST";
    static constexpr std::string_view kFileDetails = "FILEDETAILS";
    static constexpr std::string_view kAppList = "APPLIST";
    static constexpr std::string_view kAppWindowList = "APPWINDOWLIST";
    static constexpr std::string_view kAppIcon = "APPICON";
    static constexpr std::string_view kManagedProgramList = "MANAGEDPROGRAMLIST";
    static constexpr std::string_view kPresentationSwitchSlide = "PRESENTATIONSWITCHSLIDE";
    static constexpr std::string_view kPresentationInfo = "PRESENTATIONINFO";
    // Shares its first 17 characters with PRESENTATIONSLIDELIST, so a shortened comparison would
    // confuse the two.
    static constexpr std::string_view kPresentationSlideInfo = "PRESENTATIONSLIDEINFO";
    static constexpr std::string_view kPresentationSlideList = "PRESENTATIONSLIDELIST";

    // --- Gesture names (the field of a GESTURE record) ------------------------------------
    static constexpr std::string_view kSwipeLeft = "FOURFINGERSWIPELEFT";
    static constexpr std::string_view kSwipeRight = "FOURFINGERSWIPERIGHT";
    static constexpr std::string_view kSwipeUp = "FOURFINGERSWIPEUP";
    static constexpr std::string_view kSwipeDown = "FOURFINGERSWIPEDOWN";
    static constexpr std::string_view kThreeFingerSingleTap = "THREEFINGERSINGLETAP";
    static constexpr std::string_view kThreeFingerDoubleTap = "THREEFINGERDOUBLETAP";
    static constexpr std::string_view kTwoFingerDoubleTap = "TWOFINGERDOUBLETAP";
    // The pinch, spread and swipe constants leave out the finger count that their wire text
    // carries; the tap constants state it in both.
    static constexpr std::string_view kPinch = "FOURFINGERPINCH";
    static constexpr std::string_view kSpread = "FOURFINGERSPREAD";
};

} // namespace trevlin
