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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/AppLauncherDelegate.h"
#include "Classes/connection/PresentationDelegate.h"
#include "Classes/connection/ProtocolHandlerDelegate.h"
#include "Classes/connection/RecordSender.h"
#include "platform/Clock.h"
#include "platform/Data.h"
#include "platform/Executor.h"
#include "platform/Image.h"

namespace pf {
struct Point;
}

namespace trevlin {

class Client;
class CommandRecord;

class CorvaneProtocolHandler final {
public:
    using OptionalText = std::optional<std::string_view>;
    // One inbound record split on 0x1E; field 0 is the command word.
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

    // --- Application list, windows and icons --------------------------------------------------
    // Inbound "APPLIST", "APPWINDOWLIST", "APPICON" and "MANAGEDPROGRAMLIST". Answers whether
    // the command word is one of these; a record too short for its fields changes nothing,
    // and list items too short for theirs are skipped.
    bool processAppRecord(const Fields& fields);

    void setAppLauncherDelegate(std::weak_ptr<AppLauncherDelegate> delegate) {
        appLauncherDelegate_ = std::move(delegate);
    }
    std::shared_ptr<AppLauncherDelegate> appLauncherDelegate() const { return appLauncherDelegate_.lock(); }
    // The Client whose temporary file directory holds the file blocks the server sent
    // (icons, slide pictures). Not owned.
    void setFileClient(std::weak_ptr<const Client> client) { fileClient_ = std::move(client); }
    // The server's system from the login reply: 0 Mac, 1 Windows. Chooses display names.
    void setOSTypeID(int type) { OSTypeID_ = type; }
    int OSTypeID() const { return OSTypeID_; }
    // Where icons are decoded: a worker, never the main thread; the decoded icons come back
    // on the main queue. The default-priority global queue unless set.
    void setIconDecodeExecutor(pf::Executor executor) { iconDecodeExecutor_ = std::move(executor); }
    // When the last application list arrived (wall clock); nothing before the first.
    const std::optional<pf::Date>& timeSampleStart() const { return timeSampleStart_; }

    // Keys of a managed program's dictionary.
    static constexpr const char* kProgramName = "NAME";
    static constexpr const char* kProgramDescription = "DESCRIPTION";
    // Icon types handed to the dock with each icon.
    static constexpr int kIconTypeFileManager = 0;
    static constexpr int kIconTypeApplication = 1;
    static constexpr int kIconTypeFolder = 2;

    // Builds the list on the main thread (waiting for it when called elsewhere).
    void gotAppList(std::string_view list);
    // One entry per application key, in first-seen order; a later item with the same key
    // overwrites the earlier one's values in place. Lent to the dock's gotAppList().
    void gotAppListMain(std::string_view list);
    // One entry per item of two or more sub-fields, to the dock's showAppWindowListView().
    void gotAppWindowList(std::string_view list, int menuTypeID);
    // Decodes the icons through the decode executor; each icon whose bytes are a picture
    // reaches the dock's gotAppIcon() on the main queue. Nothing without a dock.
    void gotAppIcon(std::string_view list);
    void gotManagedProgramList(std::string_view list);
    void setForegroundAppliction(const std::string& identifier, const std::string& pid) const;
    // The delegate's gotApplicationChangeForApp() with the dock's 16 x 16 icon for the name.
    void gotApplicationChangeForApp(const std::string& name) const;
    pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) const;
    // "<name>_icon.png" from the Client's temporary file directory; null when the name is not
    // one safe path component, the file is missing or is no picture.
    pf::ImagePtr getIconForAppNamed(const std::string& name) const;

    // --- Presentation slide cache ---------------------------------------------------------------
    // Inbound "PRESENTATIONSWITCHSLIDE", "PRESENTATIONINFO", "PRESENTATIONSLIDEINFO" and
    // "PRESENTATIONSLIDELIST"; answers as processAppRecord() does.
    //
    // Slide pictures arrive as file blocks in the Client's temporary file directory and are
    // moved into slideDirectory() as "Slide<n>.jpg" (build step 1) and "Slide<n>-<k>.jpg"
    // (step k >= 2), replacing an older picture of the same name. A server file name is used
    // only when it is one safe path component. The directory is emptied when a show starts
    // and when it ends.
    bool processSlideRecord(const Fields& fields);

    void setPresentationDelegate(std::weak_ptr<PresentationDelegate> delegate) {
        presentationDelegate_ = std::move(delegate);
    }
    std::shared_ptr<PresentationDelegate> presentationDelegate() const { return presentationDelegate_.lock(); }

    // The same slide is asked for again only after this long.
    static constexpr pf::TimeInterval kSlideRequestInterval = 8.0;
    static constexpr const char* kSlideDirectoryName = "slides";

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

    // --- Application list, windows and icons; presentation slide cache -------------------------
    struct SlideShow {
        std::map<int, pf::TimeInterval> loadRequests;  // uptime of the last request per slide
        std::map<int, std::string> notes;
        std::map<int, std::string> titles;
        std::map<int, std::string> frameCounts;
    };
    // Moves the picture files of one slide item out of the Client's temporary directory.
    void moveSlideFiles(int index, std::string_view fileName) const;

    std::weak_ptr<AppLauncherDelegate> appLauncherDelegate_;
    std::weak_ptr<PresentationDelegate> presentationDelegate_;
    std::weak_ptr<const Client> fileClient_;
    pf::Executor iconDecodeExecutor_ = pf::executorFor(pf::DispatchQueue::getGlobalQueue());
    int OSTypeID_ = 0;
    std::optional<pf::Date> timeSampleStart_;
    std::optional<SlideShow> slideShow_;  // present while a show runs
    int slideCount_ = 0;
    int slideImageCount_ = 0;
    int currentSlideIndex_ = 0;
    int prevLoadedSlideIndex_ = 0;
};

} // namespace trevlin
