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
// Ownership: created once by the main view controller and kept for the life of the process.
// The sender (the Client) and the delegate are not owned: both are held weakly, and an
// operation whose sender is gone sends nothing; a status text with no delegate is dropped.
// Main thread only; no operation waits for an answer.
//
// Text arguments are nullable (std::nullopt is nil): a nil text ends the record there, so that
// field and every later one are left out. A nil status name floats nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/ClipboardText.h"
#include "Classes/connection/ImageAlert.h"
#include "Classes/connection/ProtocolHandlerDelegate.h"
#include "Classes/connection/ReceivedFileStore.h"
#include "Classes/connection/RecordSender.h"
#include "platform/Image.h"

namespace pf {
class DispatchQueue;
struct Point;
}

namespace trevlin {

class CommandRecord;

class CorvaneProtocolHandler final {
public:
    using OptionalText = std::optional<std::string_view>;
    using Fields = std::vector<std::string_view>;

    // The server sends no volume until it has a volume service.
    static constexpr float kNoAudioVolume = -1.0f;

    CorvaneProtocolHandler() = default;
    CorvaneProtocolHandler(const CorvaneProtocolHandler&) = delete;
    CorvaneProtocolHandler& operator=(const CorvaneProtocolHandler&) = delete;

    // --- Wiring ---------------------------------------------------------------------------
    void setClient(std::weak_ptr<RecordSender> client) { client_ = std::move(client); }
    std::shared_ptr<RecordSender> client() const { return client_.lock(); }
    void setDelegate(std::weak_ptr<ProtocolHandlerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ProtocolHandlerDelegate> delegate() const { return delegate_.lock(); }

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
    static constexpr const char* kClipboardUpdate = "CLIPBOARDUPDATE";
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
    void sendRealtime(const CommandRecord& record) const;
    void send(const CommandRecord& record) const;
    // Floats the text unless it is nil.
    void floatStatus(OptionalText text) const;
    void sendApplicationAction(std::string_view action, OptionalText key, OptionalText pid, bool isWindow);

    std::weak_ptr<RecordSender> client_;
    std::weak_ptr<ProtocolHandlerDelegate> delegate_;
    std::optional<std::vector<std::string>> mediaCustomKeys_;
    float audioVolume_ = kNoAudioVolume;
    bool clipboardSyncOn_ = false;
    bool clipboardAlertOn_ = false;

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

    std::weak_ptr<ReceivedFileStore> receivedFiles_;
    ImageAlert::Factory makeImageAlert_;
    std::shared_ptr<ClipboardResponder> clipboardResponder_;  // also the liveness token of queued work
    std::shared_ptr<pf::DispatchQueue> clipboardQueue_;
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
