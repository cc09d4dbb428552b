#pragma once
// The dock of the desktop's applications: up to three shelves of icons below the trackpad.
// It keeps its own copy of the application list (plus one entry of its own, the file-browser
// folder), a table of icons by application key, lays the icons out on a grid that shrinks
// the icons when the list outgrows the shelves, magnifies the icons under the finger, and
// turns touches into captions, menus, taps and the computer's records (through its
// delegate, the dock controller).
//
// Icons arrive decoded from the protocol handler on the main queue. Applications the
// computer has no icon for get one from the maker's web service: asked on a worker with a
// time-out, a few at a time (IconLookupPool), decoded there, and handed back on the main
// queue, where the icon table is filled and the view updated in one step. Nothing here locks: the table is main-thread
// state. A fetch that lands after clear() (a disconnect, a new login) is dropped.
//
// Owned by the dock controller; the delegate is held weakly. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/AppLauncherDelegate.h"
#include "Classes/connection/AppListEntry.h"
#include "Classes/connection/AppWindowEntry.h"
#include "Classes/connection/KeyIndex.h"
#include "Classes/modules/AppCaptionView.h"
#include "Classes/modules/AppIconFetch.h"
#include "Classes/modules/AppIconView.h"
#include "Classes/modules/AppMenuView.h"
#include "Classes/modules/AppWindowListView.h"
#include "Classes/modules/IconLookupPool.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/ActivityIndicatorView.h"

namespace trevlin {

// What the dock's touches ask the computer for; the dock controller forwards to the handler.
class AppLauncherViewDelegate {
public:
    virtual ~AppLauncherViewDelegate() = default;
    virtual void runApplication(const std::string& key) = 0;
    virtual void switchApplication(const std::string& name, const std::string& pid, bool isWindow) = 0;
    virtual void closeApplication(const std::string& name, const std::string& pid, bool isWindow) = 0;
    virtual void hideApplication(const std::string& name, const std::string& pid, bool isWindow) = 0;
    // True: sleep; false: shut down.
    virtual void shutdownComputer(bool sleep) = 0;
    // SHOW with the name and key of the icon under the finger, or HIDE (no title, no key).
    virtual void showAppWindowNotification(bool show, const std::optional<std::string>& title,
                                           const std::optional<std::string>& key) = 0;
    virtual void showFileBrowser() = 0;
};

class AppLauncherView final : public pf::View,
                              public AppIconViewDelegate,
                              public AppWindowListViewDelegate {
    struct Key {};

public:
    static constexpr const char* kFolderKey = "FileBrowserFolderIcon";
    static constexpr const char* kFolderName = "File Browser";
    static constexpr const char* kFolderIconMac = "FolderIconMac.png";
    static constexpr const char* kFolderIconWindows = "FolderIconWindows.png";
    static constexpr const char* kBlankIcon = "DockBlankIcon.png";
    static constexpr const char* kOSIDKey = "OSID";

    static constexpr int kMaxRows = 3;
    static constexpr int kMaxRowHeight = 70;
    static constexpr double kIconHeight = 38.0;
    static constexpr double kIconLargeHeight = AppLauncherDelegate::kLargestIconPoints;
    // Room for an icon of every application a list can name, and the folder's.
    static constexpr std::size_t kMaxLoadedIcons = AppLauncherDelegate::kMaxApplications + 1;
    // The pictures held in all have room for this many applications' icons at the shelves'
    // size (kIconHeight at the screen's scale), a large computer's, and the folder's; not for
    // the gigabytes pictures under as many keys as the table takes would make at the raised size.
    static constexpr std::size_t kIconsAtShelfSize = 10000;
    // The bytes of the icons' pictures held in all on a screen of `scale`; a new icon past
    // them is refused.
    static std::size_t maxIconBytesHeld(double scale);
    static constexpr double kStartY = -3.0;
    static constexpr double kPaddingXMult = 0.1;
    static constexpr pf::TimeInterval kMenuDelay = 1.0;
    static constexpr pf::TimeInterval kForceTouchPoll = 0.3;
    static constexpr pf::TimeInterval kLayoutAnimation = 0.15;

    // `fetchIcon` may be empty (placeholders are then the blank icon); `worker` runs the
    // fetch's completion and the decoding, never on the main thread, one call at a time (a
    // serial queue: the fetch gathers its answer through it).
    static std::shared_ptr<AppLauncherView> create(pf::Rect frame, AppIconFetch fetchIcon, pf::Executor worker);
    AppLauncherView(Key, pf::Rect frame, AppIconFetch fetchIcon, pf::Executor worker);
    ~AppLauncherView() override;

    void setViewController(std::weak_ptr<AppLauncherViewDelegate> controller) { controller_ = std::move(controller); }
    // Lays out again and redisplays.
    void setViewHorizontal(bool horizontal);
    void setApplist(std::vector<AppListEntry> list);
    // The same with each key's first position in `list`, as views into its entries' keys.
    void setApplist(std::vector<AppListEntry> list, KeyIndex byKey);
    // One icon; an icon already in the table for that key is kept. The first icon ever also
    // brings the folder icon. A full table (kMaxLoadedIcons) takes an icon only for a key the
    // list names, in place of one the list does not name; one whose picture would take the
    // pictures held past maxIconBytesHeld() is refused (logged once until clear()).
    void setAppIcon(const pf::ImagePtr& image, const std::string& name, const std::string& key, int type);
    void setForegroundAppliction(const std::string& name, const std::string& pid);
    // False while a window list is already shown, and for a list of no windows.
    bool showAppWindowListView(const std::vector<AppWindowEntry>& windows, int mode);
    void startLoading();
    void stopLoading();
    // Removes every icon; the list stays.
    void clear();
    // Closes caption, menu and window list at once and leaves the loading state. A finger
    // still down is let go: the computer is told to hide the caption's notification, and that
    // finger's later moves and lift do nothing.
    void deactivate();
    pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) const;
    pf::ImagePtr getIconForAppWithPID(const std::string& pid, pf::Size size) const;

    // --- From the icons and the window list
    void attemptRedraw() override;
    void clickIconView(const std::shared_ptr<AppIconView>& icon) override;
    void closeAppWindowListView(const AppWindowEntry& entry) override;

    // --- What is on screen, for hosts and tests
    bool isLoading() const { return isLoading_; }
    std::size_t appCount() const { return appList_.size(); }
    // The icon for an application key, or null.
    std::shared_ptr<AppIconView> iconForKey(std::string_view key) const;
    // The icons shown, in list order.
    std::vector<std::shared_ptr<AppIconView>> shownIcons() const;
    // The rest frame the last layout gave the list entry at `index`.
    pf::Rect entryFrame(std::size_t index) const { return frames_.at(index); }
    int maxColsPerRow() const { return maxColsPerRow_; }
    double maxIconHeight() const { return maxIconHeight_; }
    const std::shared_ptr<AppCaptionView>& appCaptionView() const { return appCaptionView_; }
    const std::shared_ptr<AppMenuView>& appMenuView() const { return appMenuView_; }
    const std::shared_ptr<AppWindowListView>& appWindowListView() const { return appWindowListView_; }
    // "loading", or how many icons are shown ("0 icons", "1 icon", "12 icons"). Cheap: the
    // count is kept as icons are shown and hidden, for hosts that read it often.
    std::string summary() const;
    const IconLookupPool& iconLookups() const { return iconLookups_; }
    // Whether the force-press poll runs (only while a finger is down on a screen with force).
    bool pollsForce() const { return touchTimer_ != nullptr; }

    void drawRect(const pf::Rect& rect) override;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    const AppListEntry* entryForKey(std::string_view key) const;
    // The text at `place`, empty when the entry has none.
    static std::string_view text(const AppListEntry& entry, AppListEntry::Known place) {
        return entry.textAt(place).value_or(std::string_view());
    }
    // Its "AppKey", empty when it has none.
    static std::string_view keyOf(const AppListEntry& entry) { return text(entry, AppListEntry::kAppKeyAt); }

    void insertIcon(const std::shared_ptr<AppIconView>& icon);
    // In a full table, drops an icon whose key the list does not name to make room for `key`,
    // which it must name. False (logged once) when there is no room.
    bool makeRoomFor(std::string_view key);
    void countShownIcons();
    // Any thread: builds an icon outside every window.
    static std::shared_ptr<AppIconView> makeIcon(const pf::ImagePtr& image, const std::string& name,
                                                 const std::string& key, int type);
    void generateUnavailableIcons();
    void setupSelectedRowCol();
    void redrawDock(bool animated);
    void layoutIcons(int touchedRow, int shift, double minSize, bool animating);
    void drawBackground();
    void armForceTouchPoll();
    void disarmForceTouchPoll();
    void forceTouchTimer(pf::Timer& timer);
    std::shared_ptr<AppIconView> getSelectedView() const;
    void initAppMenu();
    void cancelMenuOpening();
    void showAppCaption();
    void hideAppCaption();
    void showAppMenu();
    void hideAppMenu();
    void touchDidEnd();

    std::weak_ptr<AppLauncherViewDelegate> controller_;
    const AppIconFetch fetchIcon_;
    const pf::Executor worker_;
    // The list as handed over, kept whole (no entry is moved), and each entry's rest frame.
    std::vector<AppListEntry> appList_;
    std::vector<pf::Rect> frames_;
    // Position in appList_ of each key's first entry.
    KeyIndex entryIndex_;
    std::size_t shownIconCount_ = 0;
    IconLookupPool iconLookups_;
    std::map<std::string, std::shared_ptr<AppIconView>, std::less<>> loadedIcons_;
    // Once for each full table: an icon it had no room for.
    bool fullTableLogged_ = false;
    // The pixel bytes of the pictures in loadedIcons_, and once for each time they are full.
    std::size_t iconBytesHeld_ = 0;
    bool fullBytesLogged_ = false;
    // Placeholder icons asked for and not yet in the table, each with whether its lookup is
    // under way (else it waits in iconLookups_).
    std::map<std::string, bool, std::less<>> requestedIcons_;
    // Grows at every clear(): placeholder answers from before it are dropped.
    unsigned generation_ = 0;
    std::shared_ptr<pf::ActivityIndicatorView> loadingIndicatorView_;
    std::vector<std::shared_ptr<pf::View>> shelfViews_;
    bool isLoading_ = false;
    pf::Point currentTouchPoint_;
    int maxColsPerRow_ = 0;
    int maxRowWidth_ = 320;
    double maxIconHeight_ = kIconHeight;
    int minColsPerRow_ = 0;
    double paddingX_ = kIconHeight * kPaddingXMult;
    double startX_ = 0;
    double startY_ = kStartY;
    pf::Point touchColRow_;
    pf::Point prevTouchColRow_;
    std::shared_ptr<AppCaptionView> appCaptionView_;
    std::shared_ptr<AppMenuView> appMenuView_;
    std::shared_ptr<AppWindowListView> appWindowListView_;
    std::shared_ptr<AppIconView> selectedIconView_;
    unsigned loadedIconCount_ = 0;
    pf::Point touchDistanceMoved_;
    bool didSetupAppMenu_ = false;
    // Set while a finger is down, once the dock has drawn.
    std::shared_ptr<pf::Timer> touchTimer_;
    // Cleared for good by the first touch that reports no force.
    bool screenHasForce_ = true;
    std::shared_ptr<pf::Touch> currentTouch_;
    bool didDraw_ = false;
};

} // namespace trevlin
