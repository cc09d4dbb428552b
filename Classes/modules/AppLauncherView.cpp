/*
 * Runs the dock: it turns a list of applications into shelves of icons that swell around the
 * finger, and passes taps and menu choices to the controller. setApplist stores the list and asks
 * for missing icons, which a worker builds and insertIcon adds on the main thread. A layout is
 * always setupSelectedRowCol, which finds the columns, the icon size and the touched cell,
 * followed by redrawDock, which computes the frames and has layoutIcons apply them. Touches feed
 * the same pair and also drive the caption and the delayed menu.
 */
#include "Classes/modules/AppLauncherView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/memory/ResidentHeap.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

namespace {

constexpr const char* kCallShowAppMenu = "showAppMenu";
constexpr double kMenuAreaSide = 10;
constexpr double kMenuAreaBottom = 30;
constexpr double kMenuItemX = 10.0;
// Points of travel on either axis that call off a menu about to open.
constexpr double kMoveCancelsMenu = 2;
// A press above this share of the screen's greatest force opens the menu without the delay.
constexpr double kForcePressShare = 0.5;
constexpr double kCaptionAlpha = 0.9;
constexpr pf::TimeInterval kCaptionFade = 0.35;
constexpr double kEdgeMargin = 3;
// A menu may reach this far past the dock's side before it is pushed inwards.
constexpr double kMenuEdgeSlack = 5;
constexpr pf::Rect kMenuFrame{100, 100, 120, 60};
constexpr pf::TimeInterval kMenuFadeSelected = 1.0;
constexpr pf::TimeInterval kMenuFadeNone = 0.5;
constexpr pf::TimeInterval kWindowListFadeIn = 0.3;
constexpr pf::TimeInterval kWindowListFadeOut = 0.7;
constexpr double kShelfTop = 47;
constexpr int kIconBottomInset = 8;
// Larger than an icon's side, as the start value when looking for the smallest one.
constexpr double kNoSize = 9999;
constexpr double kPi = 3.14;  // the falloff uses this value, not π

constexpr const char* kItemClose = "Close";
constexpr const char* kItemHide = "Hide";
constexpr const char* kItemOpen = "Open";
constexpr const char* kItemShutDown = "Shut Down...";
constexpr const char* kItemSleep = "Sleep";
constexpr const char* kItemShow = "Show...";

// The texts double as commands: hideAppMenu compares the chosen item's text with these same
// constants.
std::vector<std::string> menuItemsFor(int type, bool running) {
    switch (type) {
    case AppIconView::kTypeFileManager: return {kItemShutDown, kItemSleep};
    case AppIconView::kTypeApplication: return running ? std::vector<std::string>{kItemClose, kItemHide}
                                                       : std::vector<std::string>{kItemOpen};
    default: return {kItemShow};
    }
}

pf::ImagePtr asset(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

// insertIcon adds this figure to iconBytesHeld_ and makeRoomFor takes it off again, so a held
// icon's picture must not be exchanged without correcting the total.
std::size_t pictureBytes(const AppIconView& icon) { return icon.image() ? icon.image()->rgba().size() : 0; }

} // namespace

std::shared_ptr<AppLauncherView> AppLauncherView::create(pf::Rect frame, AppIconFetch fetchIcon, pf::Executor worker) {
    return std::make_shared<AppLauncherView>(Key{}, frame, std::move(fetchIcon), std::move(worker));
}

AppLauncherView::AppLauncherView(Key, pf::Rect frame, AppIconFetch fetchIcon, pf::Executor worker)
    : pf::View(frame), fetchIcon_(std::move(fetchIcon)), worker_(std::move(worker)) {
    setBackgroundColor(pf::Color::black());
    setClipsToBounds(false);
    setMultipleTouchEnabled(false);
    setNeedsDisplay();
}

AppLauncherView::~AppLauncherView() {
    // The run loop may still hold a delayed menu opening for this dock, and the force timer
    // repeats until invalidated.
    pf::RunLoop::main().cancelPerforms(this);
    if (touchTimer_) touchTimer_->invalidate();
}

// --- The list and its icons ------------------------------------------------------------------

const AppListEntry* AppLauncherView::entryForKey(std::string_view key) const {
    const auto found = entryIndex_.find(key);
    // Null for a key the list does not name. The pointer leads into appList_ and ends with the
    // next setApplist.
    return found ? &appList_[*found] : nullptr;
}

void AppLauncherView::setApplist(std::vector<AppListEntry> list) {
    KeyIndex byKey;
    // One place more than the list, for the folder entry that the other overload appends.
    byKey.reset(list.size() + 1);
    for (std::size_t i = 0; i < list.size(); ++i) byKey.tryEmplace(keyOf(list[i]), i);
    setApplist(std::move(list), std::move(byKey));
}

void AppLauncherView::setApplist(std::vector<AppListEntry> list, KeyIndex byKey) {
    // The index must have been built for this very list, as its positions are later used on
    // appList_ without a check.
    appList_ = std::move(list);
    entryIndex_ = std::move(byKey);
    AppListEntry::KnownTexts folder{};
    folder[AppListEntry::kAppKeyAt] = kFolderKey;
    folder[AppListEntry::kNameAt] = kFolderName;
    folder[AppListEntry::kIsRunningAt] = "0";
    folder[AppListEntry::kPIDAt] = "0";
    // Its texts are literals: viewed where they are, like a list's in its record.
    appList_.emplace_back(ListRecord(), folder);
    // The folder stands last, so the positions already in the index stay right.
    entryIndex_.tryEmplace(keyOf(appList_.back()), appList_.size() - 1);
    // Kept as long as appList_: redrawDock writes frames_[i] for entry i.
    frames_.assign(appList_.size(), pf::Rect{});
    for (const auto& [key, icon] : loadedIcons_) {
        // Hidden, not removed: if the application comes back, its picture need not be fetched
        // again. makeRoomFor gives up such icons when the table is full.
        if (!entryIndex_.contains(key)) icon->setHidden(true);
    }
    countShownIcons();
    // Lookups still waiting were for the list this one replaces: they go, and this list's own
    // are queued afresh, so that a server's stream of lists cannot pile them up.
    iconLookups_.dropWaiting();
    // The value tells whether a lookup has started. Those already running stay noted, so the call
    // below does not ask for the same icon twice.
    std::erase_if(requestedIcons_, [](const auto& requested) { return !requested.second; });
    generateUnavailableIcons();
    attemptRedraw();
}

std::shared_ptr<AppIconView> AppLauncherView::makeIcon(const pf::ImagePtr& image, const std::string& name,
                                                       const std::string& key, int type) {
    // Uses nothing of the dock's state, because lookups call it on the worker. The frame is twice
    // as high as wide to leave room for the reflection.
    const double large = kIconLargeHeight;
    auto icon = std::make_shared<AppIconView>(pf::Rect{0, 0, large, 2 * large});
    icon->setIconKey(key);
    icon->setIconName(name);
    icon->setImage(image);
    icon->setAppType(type);
    icon->setHidden(true);
    icon->setDrawSize({0, 0, large, 2 * large});
    return icon;
}

std::size_t AppLauncherView::maxIconBytesHeld(double scale) {
    // Four bytes a pixel for square pictures at shelf size, with room for one icon beyond
    // kIconsAtShelfSize. If the side were 40 points, scale 2 would give 80 pixels and 25600 bytes
    // an icon. A scale under 1 counts as 1.
    const auto side = std::size_t(std::ceil(kIconHeight * std::max(scale, 1.0)));
    return (kIconsAtShelfSize + 1) * side * side * 4;
}

void AppLauncherView::setAppIcon(const pf::ImagePtr& image, const std::string& name, const std::string& key, int type) {
    // The first icon for a key stays; a later one is dropped before a view is built for it.
    if (loadedIcons_.count(key)) return;
    insertIcon(makeIcon(image, name, key, type));
}

void AppLauncherView::insertIcon(const std::shared_ptr<AppIconView>& icon) {
    if (loadedIcons_.count(icon->getIconKey())) return;
    // The first icon to enter an empty table brings the folder's icon in ahead of it. The nested
    // call carries the folder's own key, so it does not come here again.
    if (loadedIcons_.empty() && icon->getIconKey() != kFolderKey) {
        const bool windows = pf::UserDefaults::standardUserDefaults().integerForKey(kOSIDKey) != 0;
        insertIcon(makeIcon(asset(windows ? kFolderIconWindows : kFolderIconMac), kFolderName, kFolderKey,
                            AppIconView::kTypeFolder));
    }
    // The request is settled even if the icon is refused below, so a later list can ask for it
    // again.
    requestedIcons_.erase(icon->getIconKey());
    const std::size_t bytes = pictureBytes(*icon);
    const std::size_t most = maxIconBytesHeld(pf::Screen::main().scale());
    // Written as a subtraction so that no sum can overflow; the first test keeps it from going
    // below zero. With a limit of 100, 70 held and 40 to add, 70 > 60 refuses the icon.
    if (bytes > most || iconBytesHeld_ > most - bytes) {
        // Logged once, until clear() empties the dock and resets the flag.
        if (!std::exchange(fullBytesLogged_, true)) {
            pf::logf(pf::LogLevel::Warning, "Application icons refused: past the %zu bytes the dock's icons hold", most);
        }
        return;
    }
    // Room is made only when the table is full, and the icon is dropped if none can be found.
    if (loadedIcons_.size() >= kMaxLoadedIcons && !makeRoomFor(icon->getIconKey())) return;
    icon->setDelegate(std::static_pointer_cast<AppIconViewDelegate>(sharedAs<AppLauncherView>()));
    iconBytesHeld_ += bytes;
    loadedIcons_[icon->getIconKey()] = icon;
    addSubview(icon);
    // Leads to the icon's first draw, which reports back through attemptRedraw; until then
    // layoutIcons passes over it.
    icon->setNeedsDisplay();
}

bool AppLauncherView::makeRoomFor(std::string_view key) {
    // Only an icon the current list names may push another out. One whose key has left the list is
    // refused while the table is full.
    if (entryIndex_.contains(key)) {
        // The list names fewer keys than the table holds: one of them is not named.
        for (auto it = loadedIcons_.begin(); it != loadedIcons_.end(); ++it) {
            if (entryIndex_.contains(it->first)) continue;
            it->second->removeFromSuperview();
            // Taken off before the erase, since the picture is reached through the table's entry.
            iconBytesHeld_ -= pictureBytes(*it->second);
            loadedIcons_.erase(it);
            return true;
        }
    }
    if (!std::exchange(fullTableLogged_, true)) {
        pf::logf(pf::LogLevel::Warning, "Application icons skipped: the dock holds %zu icons", loadedIcons_.size());
    }
    return false;
}

void AppLauncherView::generateUnavailableIcons() {
    // Every entry without an icon gets a placeholder, however the entries around it stand.
    const int largestSide = int(std::ceil(kIconLargeHeight * pf::Screen::main().scale()));
    for (const auto& entry : appList_) {
        const auto hasIcon = entry.textAt(AppListEntry::kHasIconAt);
        // Only the exact text "0" asks for a lookup; an entry without this text is passed over.
        if (!hasIcon || *hasIcon != "0") continue;
        if (loadedIcons_.count(keyOf(entry)) || requestedIcons_.count(keyOf(entry))) continue;
        // False means queued and not yet started; the job below turns it to true.
        requestedIcons_.emplace(keyOf(entry), false);
        const std::weak_ptr<AppLauncherView> weak = sharedAs<AppLauncherView>();
        // Copied, because the lookup may end after this list and its texts have been replaced.
        const std::string name(text(entry, AppListEntry::kNameAt));
        const std::string key(keyOf(entry));
        // Decoded and built on the worker; the table and the view change together on main. A
        // picture from the web is held to the computer's icons' bound, from its header.
        auto deliver = [weak, name, key, generation = generation_, largestSide](std::optional<pf::Data> bytes) {
            pf::ImagePtr image =
                bytes ? pf::Image::fittedWithin(
                            pf::Image::fromData(*bytes, 1.0, CorvaneProtocolHandler::kMaxIconPixelSide), largestSide)
                      : nullptr;
            // Reached without bytes and also when they do not decode: the entry gets the blank
            // picture either way.
            if (!image) image = asset(kBlankIcon);
            auto icon = makeIcon(image, name, key, AppIconView::kTypeApplication);
            pf::DispatchQueue::main()->async([weak, icon = std::move(icon), generation] {
                const auto dock = weak.lock();
                if (!dock) return;
                // Counted before the generation test, because the lookup has ended even when its
                // icon is no longer wanted.
                dock->iconLookups_.finished();
                if (dock->generation_ != generation) return;
                dock->insertIcon(icon);
                dock->attemptRedraw();
            });
        };
        // The job itself waits in the dock's own queue and uses the dock directly; deliver, which
        // goes out to the worker, has only the weak pointer.
        iconLookups_.add([this, key, name, version = std::string(text(entry, AppListEntry::kVersionAt)),
                          deliver = std::move(deliver)] {
            if (const auto requested = requestedIcons_.find(key); requested != requestedIcons_.end()) {
                // From here the request survives a new list, as setApplist forgets only those
                // still false.
                requested->second = true;
            }
            if (fetchIcon_) {
                fetchIcon_(name, version, worker_, deliver);
            } else {
                // Without a fetch service the placeholder still goes through the worker, so both
                // cases take the same way back to the main thread.
                worker_([deliver] { deliver(std::nullopt); });
            }
        });
    }
}

std::shared_ptr<AppIconView> AppLauncherView::iconForKey(std::string_view key) const {
    const auto it = loadedIcons_.find(key);
    return it == loadedIcons_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<AppIconView>> AppLauncherView::shownIcons() const {
    std::vector<std::shared_ptr<AppIconView>> shown;
    for (const auto& entry : appList_) {
        const auto icon = iconForKey(keyOf(entry));
        // In list order, leaving out entries whose icon has not arrived or is hidden.
        if (icon && !icon->isHidden()) shown.push_back(icon);
    }
    return shown;
}

void AppLauncherView::countShownIcons() {
    // layoutIcons keeps the same count during a layout; this brings it up to date when a new list
    // has just hidden some icons.
    shownIconCount_ = 0;
    if (loadedIcons_.empty()) return;
    for (const auto& entry : appList_) {
        const auto icon = loadedIcons_.find(keyOf(entry));
        if (icon != loadedIcons_.end() && !icon->second->isHidden()) ++shownIconCount_;
    }
}

std::string AppLauncherView::summary() const {
    if (isLoading_) return "loading";
    return std::to_string(shownIconCount_) + (shownIconCount_ == 1 ? " icon" : " icons");
}

void AppLauncherView::setForegroundAppliction(const std::string&, const std::string& pid) {
    for (const auto& [key, icon] : loadedIcons_) {
        const auto* entry = entryForKey(key);
        // Compared as text. An icon whose key has left the list loses the mark, and an entry
        // without a PID text matches nothing, not even an empty pid.
        icon->setForeground(entry && entry->textAt(AppListEntry::kPIDAt) == std::optional<std::string_view>(pid));
    }
}

pf::ImagePtr AppLauncherView::getIconForAppWithName(const std::string& name, pf::Size size) const {
    for (const auto& entry : appList_) {
        // The first entry with this display name decides: if its icon is not loaded the result is
        // null, and later entries are not tried.
        if (entry.textAt(AppListEntry::kDisplayNameAt) != std::optional<std::string_view>(name)) continue;
        const auto icon = keyOf(entry).empty() ? nullptr : iconForKey(keyOf(entry));
        return icon ? icon->getImageOfSize(size) : nullptr;
    }
    return nullptr;
}

pf::ImagePtr AppLauncherView::getIconForAppWithPID(const std::string& pid, pf::Size size) const {
    for (const auto& entry : appList_) {
        // As with names, the first match is final.
        if (entry.textAt(AppListEntry::kPIDAt) != std::optional<std::string_view>(pid)) continue;
        const auto icon = keyOf(entry).empty() ? nullptr : iconForKey(keyOf(entry));
        return icon ? icon->getImageOfSize(size) : nullptr;
    }
    return nullptr;
}

// --- Loading ---------------------------------------------------------------------------------

void AppLauncherView::startLoading() {
    if (isLoading_ || loadingIndicatorView_) return;
    // Loading starts from an empty dock. Until stopLoading, isLoading_ keeps redrawDock and the
    // touch methods from doing anything.
    clear();
    loadingIndicatorView_ = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorViewStyle::WhiteLarge);
    loadingIndicatorView_->startAnimating();
    loadingIndicatorView_->setCenter({bounds().width() / 2, bounds().height() / 2});
    addSubview(loadingIndicatorView_);
    bringSubviewToFront(loadingIndicatorView_);
    isLoading_ = true;
    setNeedsLayout();
    setNeedsDisplay();
}

void AppLauncherView::stopLoading() {
    if (!isLoading_ || !loadingIndicatorView_) return;
    loadingIndicatorView_->removeFromSuperview();
    loadingIndicatorView_.reset();
    isLoading_ = false;
    // drawRect then performs the layout that was held back while loading.
    setNeedsDisplay();
}

void AppLauncherView::clear() {
    for (const auto& [key, icon] : loadedIcons_) icon->removeFromSuperview();
    loadedIcons_.clear();
    // A refilled dock may warn once more.
    fullTableLogged_ = false;
    iconBytesHeld_ = 0;
    fullBytesLogged_ = false;
    requestedIcons_.clear();
    iconLookups_.dropWaiting();
    shownIconCount_ = 0;
    // Lookups already under way cannot be recalled; the new number makes their results count as
    // out of date. appList_ itself stays.
    ++generation_;
}

void AppLauncherView::deactivate() {
    cancelMenuOpening();
    // Must come before the redraw below, which does nothing while loading.
    stopLoading();
    if (appCaptionView_) appCaptionView_->removeFromSuperview();
    // Taken away at once, without a fade and without carrying out a selected item, unlike
    // hideAppMenu.
    if (appMenuView_) appMenuView_->removeFromSuperview();
    if (appWindowListView_) appWindowListView_->removeFromSuperview();
    appCaptionView_.reset();
    appMenuView_.reset();
    appWindowListView_.reset();
    selectedIconView_.reset();
    // A finger still resting on the dock is done with it: its later moves would arm the menu
    // again on a dock no longer shown, and its lift would come too late to hide the caption's
    // notification on the computer.
    if (currentTouch_) {
        currentTouch_.reset();
        disarmForceTouchPoll();
        // The point (0, 0) stands for no finger throughout, so the layout below brings the icons
        // back to rest size.
        currentTouchPoint_ = {0, 0};
        setupSelectedRowCol();
        redrawDock(false);
        prevTouchColRow_ = touchColRow_;
        if (const auto controller = controller_.lock()) controller->showAppWindowNotification(false, std::nullopt, std::nullopt);
    }
}

// --- Grid and layout -------------------------------------------------------------------------

void AppLauncherView::attemptRedraw() {
    // Compared unsigned on purpose: an empty list never passes.
    if (loadedIconCount_ >= unsigned(appList_.size() - 1)) {
        // With five entries, the folder among them, a count of 4 is enough to get here. Calls come
        // from a new list, from delivered icons and from an icon's first draw, so the count is of
        // calls and not of icons.
        setupSelectedRowCol();
        redrawDock(false);
        // While loading, the redrawDock above has returned at once; stopLoading then asks for a
        // display, and the layout happens in drawRect.
        stopLoading();
        // The dock keeps its icons while the list stands: hours at rest for a long one.
        pf::ResidentHeap::settleSoon();
    }
    ++loadedIconCount_;
}

void AppLauncherView::setViewHorizontal(bool) {
    setupSelectedRowCol();
    redrawDock(false);
    // The two calls above still use the row width last read; drawBackground reads the current one
    // in the display pass asked for here.
    setNeedsDisplay();
}

void AppLauncherView::setupSelectedRowCol() {
    maxIconHeight_ = kIconHeight;
    startY_ = kStartY;
    paddingX_ = kIconHeight * kPaddingXMult;
    // A row of n icons needs n + 1 gaps. If the row were 320 wide, icons 40 and gaps 10, floor(310
    // / 50) gives 6 columns, which take up 310. The width comes from drawBackground, which has to
    // run first.
    minColsPerRow_ = int(std::floor((maxRowWidth_ - paddingX_) / (paddingX_ + maxIconHeight_)));
    const auto entries = double(appList_.size());
    if (minColsPerRow_ * kMaxRows < int(appList_.size())) {
        // Too many entries for the shelves at full size: the columns grow and the icons shrink to
        // fit. Taking 3 shelves, 20 entries and a gap share of 0.25, there are 7 columns and icons
        // of 320 / (7 + 0.25 * 8) = 35.6 points.
        maxColsPerRow_ = int(std::ceil(entries / kMaxRows));
        maxIconHeight_ = maxRowWidth_ / (maxColsPerRow_ + kPaddingXMult * (maxColsPerRow_ + 1));
    } else {
        maxColsPerRow_ = minColsPerRow_;
    }
    paddingX_ = maxIconHeight_ * kPaddingXMult;
    // What the columns leave over is split between the two sides: 320 - 310 leaves a start of 5.
    startX_ = (maxRowWidth_ - (paddingX_ + (paddingX_ + maxIconHeight_) * maxColsPerRow_)) * 0.5;
    if (currentTouchPoint_.x > 0 && currentTouchPoint_.y > 0) {
        // Cells count from 1, so that 0 can mean none. With a start of 5 and columns of 50, x =
        // 120 gives 115 / 50 = 2.3, the third column.
        touchColRow_ = {std::ceil((currentTouchPoint_.x - startX_) / (paddingX_ + maxIconHeight_)),
                        std::ceil(currentTouchPoint_.y / (startY_ + kMaxRowHeight))};
    } else {
        touchColRow_ = {0, 0};
    }
}

void AppLauncherView::redrawDock(bool animated) {
    // Zero columns would divide by zero below, and while loading there is nothing to lay out.
    if (isLoading_ || appList_.empty() || maxColsPerRow_ == 0) return;
    const int colWidth = maxRowWidth_ / maxColsPerRow_;
    const double p0 = paddingX_;
    const double base = maxIconHeight_;
    const double large = kIconLargeHeight;
    const bool fingerDown = currentTouchPoint_.x > 0 && currentTouchPoint_.y > 0;
    // Back to counting from 0; -1 matches no row, so without a finger nothing swells.
    const int touchedRow = fingerDown ? int(touchColRow_.y) - 1 : -1;
    const int touchedCol = int(touchColRow_.x) - 1;
    // Two cursors walk along the row: x is where the swollen icons really stand, run is where they
    // would stand at rest size. Only run decides where a row ends, so the breaks do not move as
    // icons swell.
    double x = p0;
    double run = p0;
    int shift = 0;
    double minSize = kNoSize;
    for (std::size_t i = 0; i < appList_.size(); ++i) {
        const int row = int(i) / maxColsPerRow_;
        const int col = int(i) - row * maxColsPerRow_;
        double w = base;
        // The touched column and up to two neighbours on either side swell.
        if (row == touchedRow && std::abs(col - touchedCol) <= 2) {
            if (col == touchedCol) {
                w = large;
            } else if (colWidth > 0) {  // columns under a point wide (thousands of entries) have no falloff
                const double diff = large - base - 1;
                // Distance from the finger in columns, later shifted by one on the left so that
                // both sides mirror each other. With columns of 50, touched column 3 and the
                // finger at 175, column 4 gets 0.5 and column 2 gets -1.5 + 1 = -0.5.
                const double d = (col - touchedCol) - (currentTouchPoint_.x - touchedCol * colWidth) / colWidth;
                const double k = col < touchedCol ? d + 1 : d;
                // A cosine bell over that distance. If the rest size were 40 and the large size
                // 80, a distance of 0.5 gives 40 + round(39 * 0.85) = 73, and 1.5 gives 46.
                w = base + std::round(diff * (std::cos(k * 0.5 * kPi) + 1) * 0.5);
            }
            // Adds up half of the touched row's growth. layoutIcons moves that row left by it, so
            // the swelling spreads to both sides.
            shift = int(shift + (w - base) * 0.5);
        }
        paddingX_ = w * kPaddingXMult;
        // A larger icon starts higher by as much as it has grown, so the pictures of a row stand
        // on one line. The height is doubled for the reflection below that line.
        frames_[i] = {x + startX_, startY_ + ((row + 1) * kMaxRowHeight - w) - kIconBottomInset, w, 2 * w};
        minSize = std::min(minSize, w);
        const double next = run + p0 + base;
        // The row ends when one more icon at rest size would not fit: at 320 wide with steps of
        // 50, run reaches 310 after the sixth icon and 360 is too much. Cutting to a whole number
        // keeps a tiny rounding excess from breaking a row that fits exactly.
        if (int(p0 + base + next) > maxRowWidth_) {
            x = p0;
            run = p0;
        } else {
            run = next;
            x = x + w + paddingX_;
        }
    }
    // A change of touched row is animated even if the caller asked for none, so a finger crossing
    // to another shelf does not make icons jump. This is why callers update prevTouchColRow_ after
    // the redraw, not before.
    const bool animate = prevTouchColRow_.y == touchColRow_.y ? animated : true;
    if (!animate) {
        layoutIcons(touchedRow, shift, minSize, false);
        return;
    }
    const std::weak_ptr<AppLauncherView> weak = sharedAs<AppLauncherView>();
    // The block refers to this function's locals, so it has to run before animate returns; the
    // completion runs later and holds the dock only weakly.
    pf::View::animate(kLayoutAnimation, [&] { layoutIcons(touchedRow, shift, minSize, true); },
                      [weak](bool) {
                          const auto dock = weak.lock();
                          if (!dock) return;
                          // dockIconAnimationDidStop: icons at rest go back to their copy.
                          for (const auto& [key, icon] : dock->loadedIcons_) {
                              // Cleared first, because setIsScaling swaps nothing at rest width
                              // while the icon counts as animating.
                              icon->setIsAnimating(false);
                              icon->setIsScaling(false);
                          }
                      });
}

void AppLauncherView::layoutIcons(int touchedRow, int shift, double minSize, bool animating) {
    shownIconCount_ = 0;
    if (loadedIcons_.empty()) return;
    for (std::size_t i = 0; i < appList_.size(); ++i) {
        const auto found = loadedIcons_.find(keyOf(appList_[i]));
        // An entry whose icon is missing keeps its place, which shows as a gap.
        if (found == loadedIcons_.end()) continue;
        const auto& icon = found->second;
        // Not drawn yet: still hidden, as every icon starts.
        if (!icon->hasDrawn()) continue;
        ++shownIconCount_;
        auto frame = frames_[i];
        if (int(i) / maxColsPerRow_ == touchedRow) frame.origin.x -= shift;
        // The order matters: setIsScaling compares the width set here with the rest size set on
        // the next line.
        icon->setFrame(frame);
        icon->setDrawSizeSmall({0, 0, minSize, 2 * minSize});
        // Half the frame's height is the picture's side; when it differs from the rest size the
        // icon is magnified.
        icon->setIsScaling(icon->frame().height() * 0.5 != minSize);
        icon->setIsAnimating(animating);
        icon->setIsRunning(text(appList_[i], AppListEntry::kIsRunningAt) == "1");
        icon->setHidden(false);
    }
}

void AppLauncherView::drawRect(const pf::Rect&) {
    // Lets armForceTouchPoll start its timer from now on.
    didDraw_ = true;
    // Comes first because it reads the row width on which the columns depend.
    drawBackground();
    setupSelectedRowCol();
    redrawDock(true);
}

void AppLauncherView::drawBackground() {
    maxRowWidth_ = int(pf::Screen::main().bounds().width());
    // Made once and then only given new frames. The background is at 0, the toolbar base at 1, and
    // three pieces for each shelf follow.
    if (shelfViews_.empty()) {
        for (const char* name : {"DockBackground.png", "DockToolbarBase.png"}) {
            shelfViews_.push_back(std::make_shared<pf::ImageView>(asset(name)));
        }
        for (int r = 0; r < kMaxRows; ++r) {
            for (const char* name : {"DockShelfLeftCap.png", "DockShelfMiddle.png", "DockShelfRightCap.png"}) {
                shelfViews_.push_back(std::make_shared<pf::ImageView>(asset(name)));
            }
        }
        for (const auto& view : shelfViews_) {
            view->setUserInteractionEnabled(false);
            // Index 0 puts each view beneath those inserted before it, and so beneath icons
            // already in the dock.
            insertSubviewAtIndex(view, 0);
        }
    }
    const auto heightOf = [](const pf::View& v) { return v.frame().height(); };
    const auto widthOf = [](const pf::View& v) { return v.frame().width(); };
    shelfViews_[0]->setFrame({0, 0, double(maxRowWidth_), heightOf(*shelfViews_[0])});
    shelfViews_[1]->setFrame({0, 0, double(maxRowWidth_), heightOf(*shelfViews_[1])});
    for (int r = 0; r < kMaxRows; ++r) {
        const double y = kShelfTop + r * kMaxRowHeight;
        // Shelf 0 uses places 2 to 4, shelf 1 uses 5 to 7.
        auto& left = *shelfViews_[std::size_t(2 + 3 * r)];
        auto& middle = *shelfViews_[std::size_t(3 + 3 * r)];
        auto& right = *shelfViews_[std::size_t(4 + 3 * r)];
        left.setFrame({0, y, widthOf(left), heightOf(left)});
        // The middle piece stretches over what the two caps leave free.
        middle.setFrame({widthOf(left), y, maxRowWidth_ - (widthOf(right) + widthOf(left)), heightOf(middle)});
        right.setFrame({maxRowWidth_ - widthOf(right), y, widthOf(right), heightOf(right)});
    }
}

// --- Touches ---------------------------------------------------------------------------------

void AppLauncherView::touchesBegan(const pf::TouchSet& touches, const pf::Event&) {
    if (isLoading_ || touches.empty()) return;
    // Travel is measured afresh for each touch.
    touchDistanceMoved_ = {0, 0};
    currentTouch_ = touches.front();
    armForceTouchPoll();
    currentTouchPoint_ = currentTouch_->locationInView(this);
    setupSelectedRowCol();
    // Laid out before the menu is prepared, since the icon under the finger is found from the
    // frames.
    redrawDock(true);
    initAppMenu();
    prevTouchColRow_ = touchColRow_;
}

void AppLauncherView::touchesMoved(const pf::TouchSet& touches, const pf::Event&) {
    if (isLoading_ || !currentTouch_ || touches.empty()) return;
    const pf::Point point = touches.front()->locationInView(this);
    const pf::Point before = currentTouchPoint_;
    currentTouchPoint_ = point;
    setupSelectedRowCol();
    if (appMenuView_) {
        const auto menu = appMenuView_->frame();
        // With the menu open, the finger may stray 10 points to either side and 30 below and still
        // be choosing an item.
        const pf::Rect area{menu.minX() - kMenuAreaSide, menu.minY(), menu.width() + 2 * kMenuAreaSide,
                            menu.height() + kMenuAreaBottom};
        if (area.contains(point)) {
            // The x is fixed, so sideways drift does not lose the item; only the height within the
            // menu chooses.
            appMenuView_->dispatchTouchEvent({kMenuItemX, point.y - menu.minY()});
            prevTouchColRow_ = touchColRow_;
            // The dock is not laid out again while the finger is in the menu, so the icons stay
            // put.
            return;
        }
        // Outside that area the menu stays open until the finger reaches another cell.
        if (touchColRow_.x != prevTouchColRow_.x || touchColRow_.y != prevTouchColRow_.y) hideAppMenu();
    }
    touchDistanceMoved_.x += point.x - before.x;
    touchDistanceMoved_.y += point.y - before.y;
    // Travel adds up over several moves: 1.5 and then 1 point make 2.5, which calls off the
    // waiting menu. Counting starts again and the next small move arms it anew, so the menu waits
    // for a finger that rests.
    if (std::abs(touchDistanceMoved_.x) > kMoveCancelsMenu || std::abs(touchDistanceMoved_.y) > kMoveCancelsMenu) {
        cancelMenuOpening();
        touchDistanceMoved_ = {0, 0};
    } else {
        initAppMenu();
    }
    redrawDock(false);
    prevTouchColRow_ = touchColRow_;
}

void AppLauncherView::touchesEnded(const pf::TouchSet&, const pf::Event&) {
    if (isLoading_ || !currentTouch_) return;
    // Keeps the dock alive while the controller is called below.
    const auto keep = sharedAs<AppLauncherView>();
    currentTouch_.reset();
    disarmForceTouchPoll();
    touchDidEnd();
}

void AppLauncherView::touchesCancelled(const pf::TouchSet&, const pf::Event&) {
    if (isLoading_ || !currentTouch_) return;
    const auto keep = sharedAs<AppLauncherView>();
    currentTouch_.reset();
    disarmForceTouchPoll();
    touchDidEnd();
}

void AppLauncherView::touchDidEnd() {
    cancelMenuOpening();
    // Carries out the menu item chosen under the finger, if there is one, before the menu fades.
    hideAppMenu();
    hideAppCaption();
    // Without a finger, the layout that follows brings the icons back to rest size.
    currentTouchPoint_ = {0, 0};
    setupSelectedRowCol();
    redrawDock(true);
    prevTouchColRow_ = touchColRow_;
    if (const auto controller = controller_.lock()) controller->showAppWindowNotification(false, std::nullopt, std::nullopt);
}

// The poll matters only while a finger is down; at rest it would wake the app every 0.3 s.
void AppLauncherView::armForceTouchPoll() {
    // Not before the first draw, not twice, and not once the screen has proved to measure no
    // force.
    if (!didDraw_ || touchTimer_ || !screenHasForce_) return;
    touchTimer_ = pf::Timer::scheduled(kForceTouchPoll, std::weak_ptr<AppLauncherView>(sharedAs<AppLauncherView>()),
                                       &AppLauncherView::forceTouchTimer, {}, true, pf::RunLoop::main());
}

void AppLauncherView::disarmForceTouchPoll() {
    if (!touchTimer_) return;
    touchTimer_->invalidate();
    touchTimer_.reset();
}

void AppLauncherView::forceTouchTimer(pf::Timer&) {
    if (!currentTouch_) return;
    const double maximum = currentTouch_->maximumPossibleForce();
    // A greatest force of zero means the screen measures none. That is remembered, so later
    // touches do not start the poll.
    if (maximum <= 0) {
        screenHasForce_ = false;
        disarmForceTouchPoll();
    } else if (currentTouch_->force() > kForcePressShare * maximum) {
        // Comes again at each tick while the press lasts; with a menu already open it only places
        // it anew.
        showAppMenu();
    }
}

std::shared_ptr<AppIconView> AppLauncherView::getSelectedView() const {
    for (const auto& entry : appList_) {
        const auto icon = iconForKey(keyOf(entry));
        // Where swollen icons overlap, the one earlier in the list wins. The test uses the frames
        // as last laid out.
        if (icon && !icon->isHidden() && icon->getTouchRect().contains(currentTouchPoint_)) return icon;
    }
    return nullptr;
}

void AppLauncherView::cancelMenuOpening() {
    pf::RunLoop::main().cancelPerforms(this, kCallShowAppMenu);
    // Also allows the next initAppMenu to arm the menu again.
    didSetupAppMenu_ = false;
}

void AppLauncherView::initAppMenu() {
    if (appMenuView_) return;
    // The caption follows the finger on each call, whereas the delayed opening below is scheduled
    // just once until it fires or is cancelled.
    showAppCaption();
    if (didSetupAppMenu_) return;
    cancelMenuOpening();
    didSetupAppMenu_ = true;
    const std::weak_ptr<AppLauncherView> weak = sharedAs<AppLauncherView>();
    pf::RunLoop::main().performAfter(kMenuDelay, weak, kCallShowAppMenu, [this] { showAppMenu(); });
}

// --- Caption and menu ------------------------------------------------------------------------

void AppLauncherView::showAppCaption() {
    if (appMenuView_) return;
    const auto icon = getSelectedView();
    // Between two icons the caption stays as it was.
    if (!icon) return;
    const bool isNew = !appCaptionView_;
    if (isNew) {
        appCaptionView_ = AppCaptionView::create();
        appCaptionView_->setAlpha(0);
        addSubview(appCaptionView_);
    }
    // The controller hears of a new name only, not of each move over the same icon. A fresh
    // caption has an empty title, so its first named icon counts as new.
    if (icon->getIconName() != appCaptionView_->getTitle()) {
        appCaptionView_->setTitle(icon->getIconName());
        if (const auto controller = controller_.lock()) {
            if (icon->getAppType() == AppIconView::kTypeFolder) {
                // For the folder the computer's window notification is taken back instead of
                // shown.
                controller->showAppWindowNotification(false, std::nullopt, std::nullopt);
            } else {
                controller->showAppWindowNotification(true, icon->getIconName(), icon->getIconKey());
            }
        }
    }
    const auto iconFrame = icon->frame();
    // Read after setTitle, which changes the caption's width.
    auto frame = appCaptionView_->frame();
    frame.origin = {iconFrame.midX() - frame.width() / 2, iconFrame.minY() - frame.height()};
    // A bubble that would stick out is moved in, 3 points from the edge, and its pointer goes to
    // the matching end.
    if (frame.minX() < 0) {
        frame.origin.x = kEdgeMargin;
        appCaptionView_->setFrame(frame);
        appCaptionView_->setIsEdgeLeft(true);
    } else if (frame.maxX() > bounds().width()) {
        frame.origin.x = bounds().width() - frame.width() - kEdgeMargin;
        appCaptionView_->setFrame(frame);
        appCaptionView_->setIsEdgeLeft(false);
    } else {
        appCaptionView_->setFrame(frame);
    }
    if (isNew) {
        const auto caption = appCaptionView_;
        pf::View::animate(kCaptionFade, [caption] { caption->setAlpha(kCaptionAlpha); });
    }
}

void AppLauncherView::hideAppCaption() {
    if (!appCaptionView_) return;
    // The member is emptied at once, so a new caption can appear while the old one, held by the
    // two blocks, is still fading.
    const auto caption = std::exchange(appCaptionView_, nullptr);
    pf::View::animate(kCaptionFade, [caption] { caption->setAlpha(0); }, [caption](bool) { caption->removeFromSuperview(); });
}

void AppLauncherView::showAppMenu() {
    // The waiting call has fired or a hard press came first, so a later touch may arm the menu
    // again.
    didSetupAppMenu_ = false;
    const auto icon = getSelectedView();
    if (!icon) return;
    // Type and items are fixed when the menu opens; a further call while it stands changes only
    // its place.
    if (!appMenuView_) {
        appMenuView_ = std::make_shared<AppMenuView>(kMenuFrame);
        appMenuView_->setAppMenuType(icon->getAppType());
        appMenuView_->setMenuItems(menuItemsFor(icon->getAppType(), icon->isAppRunning()));
        addSubview(appMenuView_);
        bringSubviewToFront(appMenuView_);
        // Remembered here because the finger leaves the icon to choose an item.
        selectedIconView_ = icon;
    }
    const auto iconFrame = icon->frame();
    const auto menu = appMenuView_->frame();
    const double realWidth = appMenuView_->getRealWidth();
    const double width = bounds().width();
    const double y = iconFrame.minY() - menu.height();
    // Measured with the menu's real width: in a dock 320 wide, an icon centred at 290 and a menu
    // 80 wide reach 330, past 325, so the menu is set against the right edge.
    if (iconFrame.midX() + realWidth * 0.5 > width + kMenuEdgeSlack) {
        appMenuView_->setLocationAboveX(width - menu.width() - kEdgeMargin, y, true, false);
    } else if (iconFrame.midX() - realWidth * 0.5 < -kMenuEdgeSlack) {
        appMenuView_->setLocationAboveX(kEdgeMargin, y, true, true);
    } else {
        appMenuView_->setLocationAboveX(iconFrame.midX() - menu.width() * 0.5, y, false, false);
    }
    // The menu takes the caption's place.
    hideAppCaption();
}

void AppLauncherView::hideAppMenu() {
    if (!appMenuView_) {
        selectedIconView_.reset();
        return;
    }
    // Both members are emptied before the controller is called, so anything that comes back into
    // the dock from there finds no open menu.
    const auto menu = std::exchange(appMenuView_, nullptr);
    const auto icon = std::exchange(selectedIconView_, nullptr);
    // Read before the menu is told that the touch ended, so that nothing it does then can change
    // the choice.
    const int index = menu->getSelectedIndex();
    if (icon) {
        menu->dispatchTouchEndEvent();
        // The item the user saw decides, even when a new list changed the application since.
        const std::string item = index >= 0 && std::size_t(index) < menu->menuItems().size()
                                     ? menu->menuItems()[std::size_t(index)]->text()
                                     : std::string();
        const auto controller = controller_.lock();
        // Looked up again, since the list may have changed while the menu was open. Without an
        // entry, opening, closing and hiding are skipped; shutting down and sleeping do not need
        // one.
        const auto* entry = entryForKey(icon->getIconKey());
        if (controller && !item.empty()) {
            if (item == kItemShutDown) {
                // The argument tells the two apart: false shuts down, true puts to sleep.
                controller->shutdownComputer(false);
            } else if (item == kItemSleep) {
                controller->shutdownComputer(true);
            } else if (item == kItemOpen) {
                if (entry) controller->runApplication(icon->getIconKey());
            } else if ((item == kItemClose || item == kItemHide) && entry) {
                const auto name = entry->objectForKey(AppListEntry::kName);
                const auto pid = entry->objectForKey(AppListEntry::kPID);
                // Both texts are needed to name the application; if either is missing, nothing is
                // sent.
                if (name && pid) {
                    if (item == kItemClose) controller->closeApplication(*name, *pid, false);
                    else controller->hideApplication(*name, *pid, false);
                }
            }
        }
    }
    // The menu fades over 1 second after a choice and over half a second without one.
    pf::View::animate(index >= 0 ? kMenuFadeSelected : kMenuFadeNone, [menu] { menu->setAlpha(0); },
                      [menu](bool) { menu->removeFromSuperview(); });
}

// --- Taps and window lists -------------------------------------------------------------------

void AppLauncherView::clickIconView(const std::shared_ptr<AppIconView>& icon) {
    const auto* entry = entryForKey(icon->getIconKey());
    const auto controller = controller_.lock();
    // An icon whose application has left the list does nothing when tapped.
    if (!entry || !controller) return;
    if (icon->getAppType() != AppIconView::kTypeFolder) {
        if (text(*entry, AppListEntry::kIsRunningAt) != "1") {
            controller->runApplication(icon->getIconKey());
        } else {
            // The window notification is taken back before the computer switches to the running
            // application.
            controller->showAppWindowNotification(false, std::nullopt, std::nullopt);
            controller->switchApplication(std::string(text(*entry, AppListEntry::kNameAt)),
                                          std::string(text(*entry, AppListEntry::kPIDAt)), false);
        }
    } else if (icon->getIconKey() == kFolderKey) {
        controller->showFileBrowser();
    }
}

bool AppLauncherView::showAppWindowListView(const std::vector<AppWindowEntry>& windows, int mode) {
    // A list with no row could never be picked, so never closed: it would refuse every later one.
    if (appWindowListView_ || windows.empty()) return false;
    appWindowListView_ = AppWindowListView::create();
    auto frame = appWindowListView_->frame();
    frame.origin = {(bounds().width() - frame.width()) / 2, 0};
    appWindowListView_->setFrame(frame);
    appWindowListView_->setMenuMode(mode);
    appWindowListView_->setDatasource(windows);
    // Starts invisible and fades in once it is in the view.
    appWindowListView_->setAlpha(0);
    appWindowListView_->setDelegate(std::static_pointer_cast<AppWindowListViewDelegate>(sharedAs<AppLauncherView>()));
    addSubview(appWindowListView_);
    const auto list = appWindowListView_;
    pf::View::animate(kWindowListFadeIn, [list] { list->setAlpha(1.0); });
    return true;
}

void AppLauncherView::closeAppWindowListView(const AppWindowEntry& entry) {
    if (!appWindowListView_) return;
    // Emptied first, so a new list can be shown while this one fades.
    const auto list = std::exchange(appWindowListView_, nullptr);
    if (const auto controller = controller_.lock()) {
        switch (list->getMenuMode()) {
        // The mode set when the list was shown decides what the picked row does. The last argument
        // is true for a row of a window list and false where a whole application is meant.
        case AppWindowListView::kModeSwitch: controller->switchApplication(entry.title, entry.identifier, true); break;
        case AppWindowListView::kModeHide: controller->hideApplication(entry.title, entry.identifier, true); break;
        case AppWindowListView::kModeClose: controller->closeApplication(entry.title, entry.identifier, true); break;
        default: break;
        }
    }
    pf::View::animate(kWindowListFadeOut, [list] { list->setAlpha(0); }, [list](bool) { list->removeFromSuperview(); });
}

} // namespace trevlin
