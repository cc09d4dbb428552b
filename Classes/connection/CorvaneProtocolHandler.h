#pragma once
// The app's single protocol object. Outbound, it turns every user action into one command
// record: screens, modules and input surfaces call the operation named after the action and
// never assemble records themselves; the handler picks the command word, the fields and their
// text forms (see CommandRecord), the path, and for many keys a short status text that the
// main screen floats over the trackpad.
//
// Paths: ordinary records go through sendData() to the sender's sendData(); pointer, click,
// scroll, zoom and pen records go straight to the sender's sendRealtimeData(), so that the
// Client can put them on UDP.
//
// Inbound, the Client hands it every record (processCommand()); it dispatches on the command
// word, keeps what the records report (login facts, hot keys, mode, track, album, volume),
// stores what a login leaves behind (standard settings, the app-group store the widget
// reads, passwords in the Client's keychain store) and passes the rest to the delegate role
// of the screen concerned. A record with fewer fields than its command uses, or with text
// that is not well-formed UTF-8 or holds a NUL byte, is ignored and logged; none can bring
// the app down.
//
// Ownership: created once by the main view controller, held by shared_ptr and kept for the
// life of the process. The Client, the sender and the six delegates are not owned: all are
// held weakly, and an operation whose sender is gone sends nothing; a call whose delegate is
// gone is skipped. Main thread only; no operation waits for an answer.
//
// Text arguments are nullable (std::nullopt is nil): a nil text ends the record there, so that
// field and every later one are left out. A nil status name floats nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/AppLauncherDelegate.h"
#include "Classes/connection/ClipboardText.h"
#include "Classes/connection/FileBrowserDelegate.h"
#include "Classes/connection/ImageAlert.h"
#include "Classes/connection/codec/RecordReader.h"
#include "Classes/connection/MediaViewDelegate.h"
#include "Classes/connection/ModuleDelegate.h"
#include "Classes/connection/PresentationDelegate.h"
#include "Classes/connection/ProtocolHandler.h"
#include "Classes/connection/ProtocolHandlerDelegate.h"
#include "Classes/connection/ReceivedFileStore.h"
#include "Classes/connection/RecordSender.h"
#include "Classes/connection/ServerPasswords.h"
#include "Classes/connection/codec/InboundList.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Data.h"
#include "platform/dispatch/Executor.h"
#include "platform/image/Image.h"
#include "platform/values/Value.h"
#include "platform/ui/AlertView.h"

namespace pf {
class DispatchQueue;
struct Point;
}

namespace trevlin {

class Client;
class CommandRecord;

class CorvaneProtocolHandler final : public std::enable_shared_from_this<CorvaneProtocolHandler>,
                                     public ProtocolHandler,
                                     public pf::AlertViewDelegate {
public:
    using OptionalText = std::optional<std::string_view>;
    // One inbound record split on 0x1E; field 0 is the command word. Views into the text
    // handed to processCommand(), valid only during that call.
    using Fields = std::vector<std::string_view>;

    // The server sends no volume until it has a volume service.
    static constexpr float kNoAudioVolume = -1.0f;

    CorvaneProtocolHandler() = default;
    CorvaneProtocolHandler(const CorvaneProtocolHandler&) = delete;
    CorvaneProtocolHandler& operator=(const CorvaneProtocolHandler&) = delete;

    // --- Wiring ---------------------------------------------------------------------------
    // The Client is also the sender of every outbound record.
    void setClient(const std::weak_ptr<Client>& client);
    std::shared_ptr<Client> client() const { return client_.lock(); }
    // Replaces only the sender, leaving the Client in place (tests record what is sent).
    void setRecordSender(std::weak_ptr<RecordSender> sender) { sender_ = std::move(sender); }
    void setDelegate(std::weak_ptr<ProtocolHandlerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ProtocolHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setAppLauncherDelegate(std::weak_ptr<AppLauncherDelegate> d) { appLauncherDelegate_ = std::move(d); }
    std::shared_ptr<AppLauncherDelegate> appLauncherDelegate() const { return appLauncherDelegate_.lock(); }
    void setModuleDelegate(std::weak_ptr<ModuleDelegate> d) { moduleDelegate_ = std::move(d); }
    std::shared_ptr<ModuleDelegate> moduleDelegate() const { return moduleDelegate_.lock(); }
    void setPresentationDelegate(std::weak_ptr<PresentationDelegate> d) { presentationDelegate_ = std::move(d); }
    std::shared_ptr<PresentationDelegate> presentationDelegate() const { return presentationDelegate_.lock(); }
    // The room of the lists before goes with the browser they were for.
    void setFileBrowserDelegate(std::weak_ptr<FileBrowserDelegate> d) {
        fileBrowserDelegate_ = std::move(d);
        fileListRoom_ = std::vector<FileListEntry>();
    }
    std::shared_ptr<FileBrowserDelegate> fileBrowserDelegate() const { return fileBrowserDelegate_.lock(); }
    void setMediaViewDelegate(std::weak_ptr<MediaViewDelegate> d) { mediaViewDelegate_ = std::move(d); }
    std::shared_ptr<MediaViewDelegate> mediaViewDelegate() const { return mediaViewDelegate_.lock(); }

    // --- Inbound dispatch and login reply ------------------------------------------------
    static constexpr const char* kComputerNameKey = "ComputerName";
    static constexpr const char* kOSIDKey = "OSID";
    static constexpr const char* kServerHistoryKey = "ServerHistory";
    // No record has more fields than this; a server's further fields are not read.
    static constexpr std::size_t kMaxRecordFields = 32;
    // Every start reads the history: it keeps this many computers, the oldest leaving first,
    // and records no login whose name, address or system text is longer than a computer's.
    static constexpr std::size_t kMaxServerHistoryEntries = 32;
    static constexpr std::size_t kMaxServerHistoryFieldLength = 256;
    static constexpr const char* kLocalSettingsKeyFormat = "Settings:%s";
    static constexpr const char* kLastMediaAppNameKey = "LastMediaAppName";
    // The protocol version this app speaks; a server reporting another one gets a notice.
    static constexpr int kProtocolVersion = 6;
    static constexpr const char* kMsgOlderServer =
        "You are running an older version of the server than the app. Please update the server software as soon "
        "as possible to use the newest features.";
    static constexpr const char* kMsgOlderApp =
        "You are running an older version of the app than the server. Please update the app as soon as possible "
        "to use the newest features.";
    static constexpr int kPasswordAlertTag = 0;

    // One inbound record, with or without its end byte 0x04; see the class comment.
    void processCommand(const std::string& text) override;
    // From the Client whenever the logged-in state changes.
    void setConnected(bool connected) override;
    // After a login: forgets the volume and sends the presentation and clipboard options.
    void postConnectInit();
    void postDisconnectCleanUp();
    // Every field of the last "HOTKEYS" record ("HOTKEYS" itself first); nil until one came.
    const std::optional<std::vector<std::string>>& getCustomHotkeys() const { return customHotKeys_; }
    // The server's operating system from the last login: 0 Mac, 1 Windows.
    int OSTypeID() const { return osTypeID_; }
    // The foreground application from the last complete "SWITCHMODE"; nil otherwise.
    const std::optional<std::string>& currentAppName() const { return currentAppName_; }
    // Per-computer settings, kept in a dictionary under "Settings:<ComputerName>" in the
    // standard store. The getter answers nil when there is none; the setter synchronizes.
    pf::Value getLocalObjectForKey(const std::string& key) const;
    void setLocalObject(const pf::Value& value, const std::string& key);
    // The modal password prompt: message, "Cancel" and "OK", a secure text field. Answers the
    // alert shown.
    std::shared_ptr<pf::AlertView> promptForTextWithTitle(const std::string& title, const std::string& message,
                                                          bool isSecure, int tag);
    bool isPromptingPassword() const { return isPromptingPassword_; }
    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;
    void endedShowAlertView();

    // --- Media, file and output-device records --------------------------------------------
    // Whether the server's file of that name (an icon) is in the Client's temporary file
    // directory, and its bytes; a name that is not one safe path component has no file.
    bool fileIconWithNameExists(const std::string& name) const;
    std::optional<pf::Data> getImageDataForFileIconWithName(const std::string& name) const;
    // When the last track position was received.
    pf::Date trackPositionCaptureTime() const { return trackPositionCaptureTime_; }
    // The artwork file may trail its record: when missing it is looked for again this many
    // times, this far apart.
    static constexpr int kAlbumArtworkRetries = 2;
    static constexpr double kAlbumArtworkRetryDelay = 1.0;
    // Bounds of the output-device and folder lists (as kAppListBounds).
    static constexpr InboundList::Bounds kOutputDeviceListBounds{256, 4096};
    static constexpr InboundList::Bounds kFileListBounds{131072, 4096};

    // --- Send paths and status text -------------------------------------------------------
    // The ordinary path: the record unchanged to the sender's sendData().
    void sendData(const std::string& record) const;
    // The delegate's gotStatusMessage() with the text.
    void animateMessage(std::string_view text) const;

    // --- State the senders read -----------------------------------------------------------
    // Names of the custom media keys from the server's last list; nil until one arrives.
    void setMediaCustomKeys(std::optional<std::vector<std::string>> keys) { mediaCustomKeys_ = std::move(keys); }
    const std::optional<std::vector<std::string>>& mediaCustomKeys() const { return mediaCustomKeys_; }
    // The server's last reported volume; kNoAudioVolume when none.
    void setAudioVolume(float volume) { audioVolume_ = volume; }
    float audioVolume() const { return audioVolume_; }
    // YES once the server has reported a volume: the main screen then shows its own volume
    // pop-up, and the volume keys float no status text.
    bool hasAudioVolumeService() const { return audioVolume_ > kNoAudioVolume; }
    // Stores both clipboard options and tells the server the sync option.
    void setClipboardOptionOn(bool sync, bool alerts);
    bool clipboardSyncOn() const { return clipboardSyncOn_; }
    bool clipboardAlertOn() const { return clipboardAlertOn_; }

    // --- Pointer and gestures -------------------------------------------------------------
    // "MOVE", x and y "%0.2f", air "%d", modifier; realtime. The hot path of every touch.
    void sendMouseMoveX(float x, float y, bool air, OptionalText modifier);
    void sendMouseMoveX(float x, float y, bool air);
    // "CLICK", "L"/"R", "D"/"U", modifier; realtime. With the setting LeftHandOn (read on
    // every click) the sides are swapped.
    void sendMouseClickDown(bool down, bool isLeft, OptionalText modifier);
    void sendMouseScrollX(int dx, int dy, OptionalText modifier);
    void sendMouseZoom(int amount);
    void sendGesture(OptionalText name);
    // The scroll-area tap: hot key "B1".
    void sendScrollTap();
    void sendScrollTapDown(bool down);
    // A pen sample: "TABLET", five "%f" values, buttons and pen type "%d"; realtime.
    void sendTabletX(float x, float y, float relativeX, float relativeY, float pressure, std::uint8_t buttons,
                     int penType);
    void sendTabletWorkspaceScale(float scale, float widthMultiplier, float heightMultiplier, float offsetX,
                                  float offsetY, bool active);

    // --- Keys -----------------------------------------------------------------------------
    // "KEY", key code, key, modifiers. The key code of a one-character key is the first byte
    // of its UTF-8 form as a signed number ("a" 97, "é" -61); any other key gives -1.
    void sendKeyChar(OptionalText key, OptionalText modifiers);
    void sendKeyChar(OptionalText key);
    void sendKeyChar(OptionalText key, OptionalText modifiers, bool down);
    // sendKeyChar() and, unless `name` is nil, `name` as status text.
    void sendKey(OptionalText key, OptionalText name);
    void sendKey(OptionalText key, OptionalText modifiers, OptionalText name);
    // "KEYSTRING", text; only for a text longer than one character, else nothing.
    void sendWord(OptionalText text);
    void sendHotKey(OptionalText key, OptionalText name);
    // Down: "HOTKEY", key, "D", no status text; up: "HOTKEY", key, "U" and `name`.
    void sendHotKey(OptionalText key, OptionalText name, bool down);
    void sendProgramKey(OptionalText key, OptionalText name);
    void sendProgramKey(OptionalText key, OptionalText param, OptionalText name);
    void openLink(OptionalText url);

    // --- Media, volume and output devices --------------------------------------------------
    void sendVolUp();
    void sendVolDown();
    void sendVolMute();
    void sendMediaInterrupt();
    void sendMediaResume();
    void sendMediaEject();
    void sendMediaTrackForward();
    void sendMediaTrackRewind();
    void sendMediaTrackNext();
    void sendMediaTrackPrev();
    void sendMediaPlayPause();
    void sendMediaPlus();
    void sendMediaMinus();
    void sendMediaMenu();
    // Custom key n (1-based) of mediaCustomKeys(), floating its name; nothing when there is
    // no such key.
    void sendMediaCustom(int n);
    void sendGetOutputDevices();
    void selectOutputDeviceByName(OptionalText name, OptionalText source, OptionalText type);

    // --- Web browser ----------------------------------------------------------------------
    void sendBrowserBack();
    void sendBrowserNext();
    void sendBrowserLocation();
    void sendBrowserSearch();
    void sendBrowserHome();
    void sendBrowserReload();
    void sendBrowserStop();
    void sendBrowserZoomOut();
    void sendBrowserZoomIn();
    void sendBrowserBookmarks();
    void sendBrowserNewTab();
    void sendBrowserNewWindow();

    // --- Presentation ---------------------------------------------------------------------
    void sendPresentationNext();
    void sendPresentationBack();
    void sendPresentationStart();
    void sendPresentationStop();
    void sendPresentationGetSlideList();
    void sendPresentationHidePointer();
    void sendPresentationGotoSlide(int n);
    void sendPresentationGetSlide(int n);
    void sendPresentationGetSlides(int first, int last);
    // The point in slide coordinates, each coordinate truncated toward zero.
    void sendPresentationShowPointerOnSlide(const pf::Point& point);
    void sendPresentationOption(bool pro);
    void sendPresentationSetProperties(bool pro);

    // --- Options, modes, applications and files ---------------------------------------------
    void sendClipboardOptions();
    void switchToMediaMode();
    void switchToWebMode();
    void switchToPresentationMode();
    // 1 media, 2 web, 3 presentation; any other mode sends the bare "SWITCHMODE".
    void switchToMode(int mode);
    void runApplication(OptionalText key);
    void switchApplication(OptionalText key, OptionalText pid, bool isWindow);
    void closeApplication(OptionalText key, OptionalText pid, bool isWindow);
    void hideApplication(OptionalText key, OptionalText pid, bool isWindow);
    void shutdownComputer(bool sleep);
    void showAppWindowNotification(bool show, OptionalText title, OptionalText path);
    void getManagedProgramListForType(OptionalText type);
    void requestFolderPath(OptionalText folder);
    // A nil path asks for the empty path.
    void requestFileList(OptionalText path, OptionalText sortType, OptionalText sortOrder);
    void requestFileIconForPath(OptionalText directory, OptionalText fileName);

    // --- Application list, windows and icons --------------------------------------------------
    // Inbound "APPLIST", "APPWINDOWLIST", "APPICON" and "MANAGEDPROGRAMLIST". Answers whether
    // the command word is one of these; a record too short for its fields changes nothing,
    // and list items too short for theirs are skipped.
    bool processAppRecord(const Fields& fields);

    // The server's system as the login reply gives it: 0 Mac, 1 Windows. Chooses display names.
    void setOSTypeID(int type) { osTypeID_ = type; }
    // Where icons are decoded: a worker, never the main thread; the decoded icons come back
    // on the main queue. The default-priority global queue unless set.
    void setIconDecodeExecutor(pf::Executor executor) { iconDecodeExecutor_ = std::move(executor); }
    // Icon records waiting for or under decoding may hold this many list bytes; a record that
    // would pass it is dropped. Two records at the reader's limit: a server sending icons
    // faster than they decode cannot grow the queue without end.
    static constexpr std::size_t kMaxIconDecodeBytes = 2 * RecordReader::kDefaultLimit;
    // No icon is decoded with a side above this: the dock draws far less, and the pixels of
    // a larger picture are never taken.
    static constexpr int kMaxIconPixelSide = 1024;
    // When the last application list arrived (wall clock); nothing before the first.
    const std::optional<pf::Date>& timeSampleStart() const { return timeSampleStart_; }

    // Keys of a managed program's dictionary.
    static constexpr const char* kProgramName = "NAME";
    static constexpr const char* kProgramDescription = "DESCRIPTION";
    // Bounds of the lists the server sends, past anything a computer has: building a list
    // within them takes a few milliseconds, never a stretch the watchdog would notice.
    static constexpr InboundList::Bounds kAppListBounds{AppLauncherDelegate::kMaxApplications, 4096};
    static constexpr InboundList::Bounds kAppWindowListBounds{1024, 4096};
    static constexpr InboundList::Bounds kAppIconListBounds{4096, 1u << 20};  // an icon's base64 picture
    static constexpr InboundList::Bounds kManagedProgramListBounds{1024, 4096};
    // Icon types handed to the dock with each icon.
    static constexpr int kIconTypeFileManager = 0;
    static constexpr int kIconTypeApplication = 1;
    static constexpr int kIconTypeFolder = 2;

    // Builds the list on the main thread (waiting for it when called elsewhere).
    void gotAppList(std::string_view list);
    // One entry per application key, in first-seen order; a later item with the same key
    // overwrites the earlier one's values in place. Handed over to the dock's gotAppList().
    void gotAppListMain(std::string_view list);
    // One entry per item of two or more sub-fields, to the dock's showAppWindowListView().
    void gotAppWindowList(std::string_view list, int menuTypeID);
    // Decodes the icons through the decode executor; each icon whose bytes are a picture
    // reaches the dock's gotAppIcon() on the main queue, unless the link came or went
    // meanwhile. Nothing without a dock.
    void gotAppIcon(std::string_view list);
    void gotManagedProgramList(std::string_view list);
    void setForegroundAppliction(const std::string& identifier, const std::string& pid) const;
    // The delegate's gotApplicationChangeForApp() with the dock's 16 x 16 icon for the name.
    void gotApplicationChangeForApp(const std::string& name) const;
    pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) const;
    // "<name>_icon.png" from the Client's temporary file directory; null when the name is not
    // one safe path component, the file is missing, is no picture or one with a side past
    // kMaxIconPixelSide (refused from its header).
    pf::ImagePtr getIconForAppNamed(const std::string& name) const;

    // --- Presentation slide cache ---------------------------------------------------------------
    // Inbound "PRESENTATIONSWITCHSLIDE", "PRESENTATIONINFO", "PRESENTATIONSLIDEINFO" and
    // "PRESENTATIONSLIDELIST"; answers as processAppRecord() does.
    //
    // Slide pictures arrive as file blocks in the Client's temporary file directory and are
    // moved into slideDirectory() as "Slide<n>.jpg" (build step 1) and "Slide<n>-<k>.jpg"
    // (step k >= 2), replacing an older picture of the same name. A server file name is used
    // only when it is one safe path component. The directory is emptied when a show starts
    // and when it ends, and holds at most slideCacheLimit() bytes in at most
    // slideCacheFileLimit() files: past either, whole slides farthest from the one shown go
    // first, never the one shown or the one just stored. A slide gone is asked for again when
    // it is shown.
    bool processSlideRecord(const Fields& fields);

    // As much as the received files it is taken from may hold.
    static constexpr std::uint64_t kMaxSlideCacheBytes = std::uint64_t{256} << 20;
    std::uint64_t slideCacheLimit() const { return slideCacheLimit_; }
    void setSlideCacheLimit(std::uint64_t bytes) { slideCacheLimit_ = bytes; }
    // Room for every picture and build step of a show of a few hundred slides; empty pictures
    // cost no bytes, so the bytes alone do not bound the files.
    static constexpr std::size_t kMaxSlideCacheFiles = 4096;
    std::size_t slideCacheFileLimit() const { return slideCacheFileLimit_; }
    void setSlideCacheFileLimit(std::size_t files) { slideCacheFileLimit_ = files; }

    // The same slide is asked for again only after this long.
    static constexpr pf::TimeInterval kSlideRequestInterval = 8.0;
    static constexpr const char* kSlideDirectoryName = "slides";
    // A slide's notes may run to pages.
    static constexpr InboundList::Bounds kSlideListBounds{PresentationDelegate::kMaxSlideCount, 64 * 1024};

    // Index and total 0 end the show; anything else starts one when none runs. The counters
    // follow only while a presentation delegate is set.
    void gotPresentationSlideChange(int index, int total);
    void gotPresentationInfo(const std::string& info) const;
    void gotPresentationSlideInfo(std::string_view list);
    // Stores each item of five or more sub-fields (notes, title, build steps only while a
    // show runs), moves its pictures into the cache and tells the delegate.
    void gotPresentationSlideInfoForIndex2(std::string_view list);
    void gotPresentationSlideList(std::string_view list);

    // Asks for slide n and its neighbours: n-1 and n+1 with `includeSelf`; two (three
    // without) ahead in the direction of travel, both ways the first time.
    void loadPreSlidesForIndex(int n, bool includeSelf);
    // Slide n from the cache (gotSlideInfoForIndex) or from the server, at most once per
    // kSlideRequestInterval; nothing outside 1..slide count.
    void loadPresentationSlide(int n);
    std::optional<pf::Data> getImageDataForSlide(int n) const;
    // Build steps 1, 2, 3... up to the first missing one; nothing when step 1 is missing.
    std::optional<std::vector<pf::Data>> allocImageDataArrayForSlide(int n) const;
    // Empty when none.
    std::string getNotesForSlide(int n) const;
    std::string getTitleForSlide(int n) const;
    int getFrameCountForSlide(int n) const;
    // Every slide's notes; empty when no show runs.
    std::map<int, std::string> getPresentationNotes() const;
    int getPresentationSlideCount() const { return slideCount_; }
    int getSlideCount() const { return slideCount_; }
    int getSlideIndex() const { return currentSlideIndex_; }
    int getPresentationSlideImageCount() const { return slideImageCount_; }
    bool isSlideShowRunning() const { return slideShow_.has_value(); }
    // "<temporary directory>/slides".
    static std::string slideDirectory();
    std::string slidePathForIndex(int n) const { return slidePathForIndex(n, 1); }
    std::string slidePathForIndex(int n, int subindex) const;
    void initPresentation();
    void setToPresenationMode() { initPresentation(); }
    void endPresentation();
    // Empties the slide directory and zeroes the index, prefetch mark and slide count.
    void presentationCleanup();

    // --- Clipboard sync ------------------------------------------------------------------
    // The server pushes the computer's clipboard as "CLIPBOARDUPDATE" with one list field of
    // items "TEXT" 0x1F text or "IMAGE" 0x1F the name of a file block sent just before. While
    // sync is on, the text and picture go onto the general pasteboard; with alerts on, a phone
    // number, web address, postal address or picture is offered to call, open, route to or
    // save, one alert at a time; with alerts off a status text says what came.
    //
    // Threads: reading and decoding a picture runs on the handler's serial clipboard queue,
    // records in the order they came; everything they change (pasteboard, defaults, the state
    // below, alerts, status texts) is applied afterwards on the main queue. A handler that is
    // gone by then changes nothing.
    static constexpr const char* kClipboardItemText = "TEXT";
    static constexpr const char* kClipboardItemImage = "IMAGE";
    static constexpr const char* kClipboardTextLengthKey = "clipboardTextLength";
    static constexpr const char* kClipboardImageLengthKey = "clipboardImageLength";
    static constexpr const char* kTextClipStatus = "Text Clip";
    static constexpr const char* kImageClipStatus = "Image Clip";
    static constexpr const char* kPhoneAlertTitle = "Clipboard Phone #";
    static constexpr const char* kPhoneAlertMessage = "Would you like to call: \n%s?";
    static constexpr const char* kWebAlertTitle = "Clipboard URL";
    static constexpr const char* kWebAlertMessage = "Would you like to open this URL in Safari? \n%s";
    static constexpr const char* kAddressAlertTitle = "Clipboard Address";
    static constexpr const char* kAddressAlertMessage = "Would you like to open this address in Maps? \n%s";
    static constexpr const char* kImageAlertMessage = "Would you like to save this image to your photo library?";
    static constexpr const char* kClipboardAlertNo = "No";
    static constexpr const char* kClipboardAlertYes = "Yes";
    static constexpr int kClipboardAlertTag = 2;
    static constexpr double kClipboardJpegQuality = 1.0;
    // A clip is one text and one picture; items past this many are not read (each picture
    // item reads a file).
    static constexpr std::size_t kClipboardMaxItems = 8;
    // Records waiting to be read and decoded may hold this many bytes of texts and names; a
    // record that would pass it is dropped. A picture may take seconds: a server sending text
    // behind picture after picture cannot grow the queue without end.
    static constexpr std::size_t kMaxClipboardQueuedBytes = 2 * RecordReader::kDefaultLimit;
    // A picture is taken up to an 8K screen's, either way round (5K and 6K screens, or two 4K
    // side by side, fit too): a larger side, or more pixels than such a screen has, is refused
    // from its header, before its pixels are taken. A file of a few hundred kilobytes of one
    // colour could otherwise leave 256 MiB held until the next picture comes. Of a record's
    // pictures only the last that decodes is kept, and only it and those after it are read.
    static constexpr int kMaxClipboardPictureSide = 7680;
    static constexpr std::int64_t kMaxClipboardPicturePixels = std::int64_t{7680} * 4320;
    // Where pictures are read and decoded, one record after another in order: the handler's
    // serial clipboard queue unless set.
    void setClipboardExecutor(pf::Executor executor) { clipboardExecutor_ = std::move(executor); }

    // What an offered clipboard alert shows: a titled yes/no alert, or with an image the
    // image alert (which shows only the message).
    struct ClipboardAlert {
        std::string title;
        std::string message;
        pf::ImagePtr image;
    };

    // Handles "CLIPBOARDUPDATE"; false for any other command word. A record without its list
    // field is taken and ignored.
    bool processClipboardRecord(const Fields& fields);
    // Where IMAGE items' file blocks are found (the Client); held weakly.
    void setReceivedFileStore(std::weak_ptr<ReceivedFileStore> store) { receivedFiles_ = std::move(store); }
    // Makes the image alert; without one, pictures are kept but not offered.
    void setImageAlertFactory(ImageAlert::Factory factory) { makeImageAlert_ = std::move(factory); }
    // One list field, from the dispatch; nothing while sync is off.
    void gotClipboardChange(std::string_view list);
    // Dropped while another clipboard alert is showing.
    void showClipboardAlert(const ClipboardAlert& alert);
    // The answer to the clipboard alert: on yes, calls, opens or routes to the text offered.
    void handleClipboardType(bool accepted);
    // The image alert's answer: on OK the picture goes to the photo library.
    void didCloseAlertImageViewWithOK(bool ok);
    // Called on login and resume; sends nothing (the phone does not push its clipboard).
    void sendClipboardChange() {}
    // Sends the pasteboard's text and picture (JPEG, Base64) when they differ in size from
    // what was last synchronised, then stores the new sizes. Nobody calls it yet.
    void sendClipboardChange2();
    ClipboardText::Kind clipboardTypeID() const { return clipboardTypeID_; }
    const pf::ImagePtr& lastClipImage() const { return lastClipImage_; }
    bool clipboardAlertIsShowing() const { return clipboardAlertIsShowing_; }

private:
    // A command word, the fewest fields its records need, and its handler (null: nothing to
    // do beyond having received it).
    struct RecordRoute {
        std::string_view word;
        std::size_t minFields;
        void (CorvaneProtocolHandler::*handle)(const Fields&);
    };
    // Whether the word of `fields` is in `routes`; a record with too few fields is then
    // logged and dropped instead of handled.
    bool route(const Fields& fields, std::span<const RecordRoute> routes);

    // --- Inbound dispatch and login reply
    bool processInboundRecord(const Fields& fields);
    void gotLoginReply(const Fields& fields);
    void loggedIn(const Fields& fields);
    void loginRefused(const Fields& fields);
    // Whether the login is in the history now.
    bool updateServerHistory(const Fields& fields) const;
    void showVersionNotice(std::string_view version, std::string_view computerName) const;
    void storeLoginForWidget(const Fields& fields) const;
    void gotHotkeys(const Fields& fields);
    void gotSwitchMode(const Fields& fields);
    void gotMediaCustomKeys(const Fields& fields);
    void gotMessage(const Fields& fields);
    void gotFile(const Fields& fields);

    // --- Media, file and output-device records
    bool processMediaRecord(const Fields& fields);
    void gotTrackName(const Fields& fields);
    void gotAlbumName(const Fields& fields);
    void gotAlbumUpdate(int attempt);
    void gotAudioVolumeChange(const Fields& fields);
    void gotOutputDeviceList(const Fields& fields);
    void gotFolderPath(const Fields& fields);
    void gotFileListMain(const Fields& fields);
    void gotFileIconForPath(const Fields& fields);

    void sendRealtime(const CommandRecord& record) const;
    void send(const CommandRecord& record) const;
    // Floats the text unless it is nil.
    void floatStatus(OptionalText text) const;
    void sendApplicationAction(std::string_view action, OptionalText key, OptionalText pid, bool isWindow);

    std::weak_ptr<Client> client_;
    std::weak_ptr<RecordSender> sender_;
    std::weak_ptr<ProtocolHandlerDelegate> delegate_;
    std::weak_ptr<AppLauncherDelegate> appLauncherDelegate_;
    std::weak_ptr<ModuleDelegate> moduleDelegate_;
    std::weak_ptr<PresentationDelegate> presentationDelegate_;
    std::weak_ptr<FileBrowserDelegate> fileBrowserDelegate_;
    std::weak_ptr<MediaViewDelegate> mediaViewDelegate_;
    // The room of a file list the browser handed back, for the next list to be filed in: a
    // list's blocks freed between lists go back to the system and are faulted in again.
    std::vector<FileListEntry> fileListRoom_;

    int osTypeID_ = 0;
    std::optional<std::string> currentAppName_;
    std::optional<std::vector<std::string>> customHotKeys_;
    bool isPromptingPassword_ = false;
    // The server that refused the password being asked for: the typed one is its alone, even
    // when the Client has moved on meanwhile.
    std::optional<PasswordServer> promptServer_;
    // The alert or prompt the last refused login opened.
    std::weak_ptr<pf::AlertView> refusalAlert_;

    std::string albumName_;
    std::string artistName_;
    std::string artworkFileName_;
    pf::Date trackPositionCaptureTime_;

    std::optional<std::vector<std::string>> mediaCustomKeys_;
    float audioVolume_ = kNoAudioVolume;
    bool clipboardSyncOn_ = false;
    bool clipboardAlertOn_ = false;

    // --- Application list, windows and icons; presentation slide cache -------------------------
    struct SlideShow {
        std::map<int, pf::TimeInterval> loadRequests;  // uptime of the last request per slide
        std::map<int, std::string> notes;
        std::map<int, std::string> titles;
        std::map<int, std::string> frameCounts;
    };
    // Moves the picture files of one slide item out of the Client's temporary directory.
    void moveSlideFiles(int index, std::string_view fileName);
    bool storeSlideFile(const std::string& from, const std::string& to);
    // Brings the slide cache within its limit, keeping `stored` and the slide shown.
    void trimSlideCache(int stored);

    pf::Executor iconDecodeExecutor_ = pf::executorFor(pf::DispatchQueue::getGlobalQueue());
    // Replaced whenever the link comes or goes, as the dock is then emptied: an icon of the
    // link before, decoded late, must not land in it.
    std::shared_ptr<const int> linkToken_ = std::make_shared<const int>(0);
    // List bytes of the icon records held by decodes not yet finished; shared with them, as
    // they may outlive the handler.
    std::shared_ptr<std::atomic<std::size_t>> iconDecodeBytes_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::optional<pf::Date> timeSampleStart_;
    std::optional<SlideShow> slideShow_;  // present while a show runs
    int slideCount_ = 0;
    int slideImageCount_ = 0;
    int currentSlideIndex_ = 0;
    int prevLoadedSlideIndex_ = 0;
    std::uint64_t slideCacheLimit_ = kMaxSlideCacheBytes;
    // The bytes stored in the slide cache since it was last emptied or listed; it is listed
    // only when they pass the limit.
    std::uint64_t slideCacheBytes_ = 0;
    std::size_t slideCacheFileLimit_ = kMaxSlideCacheFiles;
    // The files stored since then, counted the same way.
    std::size_t slideCacheFiles_ = 0;

    // Clipboard sync.
    class ClipboardResponder;
    struct ClipboardItem;
    struct ReceivedClip;
    static ReceivedClip decodeClipboardItems(const std::vector<ClipboardItem>& items);
    struct OutgoingClip;
    static OutgoingClip gatherClipboard(std::int64_t textLength, std::int64_t imageLength);
    void applyClipboardChange(const ReceivedClip& clip);
    void offerClipboardText(const std::string& text);
    void storeClipboardImage(const ReceivedClip& clip) const;
    void finishClipboardChange2(const OutgoingClip& clip);
    const std::shared_ptr<ClipboardResponder>& clipboardResponder();
    pf::DispatchQueue& clipboardQueue();
    void runClipboardWork(std::function<void()> work);

    std::weak_ptr<ReceivedFileStore> receivedFiles_;
    ImageAlert::Factory makeImageAlert_;
    std::shared_ptr<ClipboardResponder> clipboardResponder_;  // also the liveness token of queued work
    std::shared_ptr<pf::DispatchQueue> clipboardQueue_;
    pf::Executor clipboardExecutor_;
    // Bytes of the records handed to the clipboard work not yet read; shared with that work,
    // as it may outlive the handler.
    std::shared_ptr<std::atomic<std::size_t>> clipboardQueuedBytes_ = std::make_shared<std::atomic<std::size_t>>(0);
    ClipboardText::Kind clipboardTypeID_ = ClipboardText::Kind::Text;
    pf::ImagePtr lastClipImage_;
    bool clipboardAlertIsShowing_ = false;
    std::shared_ptr<ImageAlert> alertImageViewViewController_;
    // What the alert on screen offers, kept apart from clipboardTypeID_ and lastClipImage_ so
    // that a record arriving while it is open cannot change what its "Yes" or "OK" does.
    ClipboardText::Kind offeredKind_ = ClipboardText::Kind::Text;
    std::string offeredText_;
    pf::ImagePtr offeredImage_;
};

} // namespace trevlin
