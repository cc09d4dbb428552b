/*
 * Turns folder requests into a stack of directory listings and fills each with the files the
 * computer reports. loadDirectory starts a time-out and asks for a path; gotFolderPath rebuilds
 * the stack from the answer; the navigation callback then remembers the folder shown and asks for
 * its files, which gotFileList hands to the listing with that directory. The loading flag and its
 * timer change together in startLoadingDirectory and endLoadingDirectory, and closeView resets
 * both. closed_ stops new requests from closeView until viewWillAppear clears it.
 */
#include "Classes/modules/FileBrowserViewController.h"

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/FileBrowserDirectoryListingViewController.h"
#include "Classes/modules/FileBrowserPath.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/values/Log.h"
#include "platform/values/Text.h"

namespace trevlin {

namespace {

// Names the pending time-out, so that it can be cancelled by itself.
constexpr const char* kCallTimeout = "loadDirectoryDidTimeout";
constexpr const char* kForceVerticalKey = "ForceVertical";
constexpr pf::Color kDarkGrey{0.333, 0.333, 0.333, 1};

// A value that is missing or of another type than string gives the fallback.
std::string textOr(const pf::Value& value, const char* fallback) {
    return value.asString() ? *value.asString() : std::string(fallback);
}

} // namespace

// The constructor takes the private Key, so that callers come through here and get a shared_ptr;
// sharedAs, used throughout for delegates and weak captures, depends on that ownership.
std::shared_ptr<FileBrowserViewController> FileBrowserViewController::create(
    std::weak_ptr<FileBrowserHost> host, std::weak_ptr<CorvaneProtocolHandler> handler) {
    return std::make_shared<FileBrowserViewController>(Key{}, std::move(host), std::move(handler));
}

FileBrowserViewController::FileBrowserViewController(Key, std::weak_ptr<FileBrowserHost> host,
                                                     std::weak_ptr<CorvaneProtocolHandler> handler)
    : host_(std::move(host)), handler_(std::move(handler)) {}

// The pending time-out captures a bare this, so it must not outlive the browser.
FileBrowserViewController::~FileBrowserViewController() { pf::RunLoop::main().cancelPerforms(this); }

std::shared_ptr<FileBrowserDelegate> FileBrowserViewController::fileBrowserDelegate() {
    return std::static_pointer_cast<FileBrowserDelegate>(sharedAs<FileBrowserViewController>());
}

// Read anew on each call, since another computer may be connected by the next reply. Any value
// other than 0 selects "\" as the separator.
bool FileBrowserViewController::isWindowsServer() const {
    return pf::UserDefaults::standardUserDefaults().integerForKey(CorvaneProtocolHandler::kOSIDKey) != 0;
}

// One key per computer: host "studio" gives "CurrentFileBrowserPath:studio". Without a handler or
// client the name part is empty. Reading and writing both go through here, so the two keys agree
// while the same host is connected.
std::string FileBrowserViewController::currentPathKey() const {
    const auto handler = handler_.lock();
    const auto client = handler ? handler->client() : nullptr;
    return pf::formatC(kCurrentPathKeyFormat, client ? client->getConnectedHostName().c_str() : "");
}

// --- View ------------------------------------------------------------------------------------

void FileBrowserViewController::loadView() {
    const pf::Rect screen = pf::Screen::main().bounds();
    auto root = std::make_shared<pf::View>(screen);
    root->setBackgroundColor(kDarkGrey);
    setView(root);
    const double bar = pf::Toolbar::kHeight;
    navigation_ = std::make_shared<pf::NavigationController>();
    navigation_->view()->setFrame({0, 0, screen.width(), screen.height() - bar});
    // Set before the stack is first filled in viewWillAppear, because the callback is what gives a
    // shown listing its "Done" button and asks for its files.
    navigation_->setDelegate(std::static_pointer_cast<pf::NavigationControllerDelegate>(
        sharedAs<FileBrowserViewController>()));
    root->addSubview(navigation_->view());

    toolbar_ = std::make_shared<pf::Toolbar>(pf::Rect{0, screen.height() - bar, screen.width(), bar});
    const auto self = sharedAs<FileBrowserViewController>();
    // Buttons of their own, so that a script finds each by its label.
    const auto item = [&](const char* label, void (FileBrowserViewController::*action)()) {
        auto button = std::make_shared<pf::Button>(pf::Rect{0, 0, 50, 30});
        button->setTitle(label);
        button->setAccessibilityLabel(label);
        // The browser owns the toolbar and so the buttons; a strong capture here would be a cycle
        // that keeps the browser alive for good.
        button->addAction(
            [weak = std::weak_ptr(self), action] {
                if (auto alive = weak.lock()) ((*alive).*action)();
            },
            pf::ControlEventTouchUpInside, this);
        return std::make_shared<pf::BarButtonItem>(button);
    };
    toolbar_->setItems({item(kHomeLabel, &FileBrowserViewController::goHome),
                        item(kApplicationsLabel, &FileBrowserViewController::goToApplications),
                        item(kDocumentsLabel, &FileBrowserViewController::goToDocuments),
                        item(kDesktopLabel, &FileBrowserViewController::goToDesktop),
                        item(kFavoritesLabel, &FileBrowserViewController::goToFavorites),
                        item(kAddFavoriteLabel, &FileBrowserViewController::addToFavorites)});
    root->addSubview(toolbar_);
}

// Every presentation starts afresh, at the folder last shown for this host.
void FileBrowserViewController::viewWillAppear(bool) {
    // Must come first: loadDirectory and the navigation callback both return at once while closed_
    // is set.
    closed_ = false;
    // Read before the stack is replaced: showing the Home listing can run the navigation callback,
    // which stores that listing's empty folder under this same key and would lose the remembered
    // one.
    const auto stored = pf::UserDefaults::standardUserDefaults().stringForKey(currentPathKey());
    navigation_->setViewControllers({makeListing(kHomeTitle, "")}, false);
    loadDirectory(stored.value_or(""));
}

// The navigation controller's view was added as a plain subview, so its appearance calls are
// passed on by hand, here and in endAppearanceTransition. Both need loadView to have run.
void FileBrowserViewController::beginAppearanceTransition(bool appearing, bool animated) {
    pf::ViewController::beginAppearanceTransition(appearing, animated);
    navigation_->beginAppearanceTransition(appearing, animated);
}

void FileBrowserViewController::endAppearanceTransition(bool appearing, bool animated) {
    pf::ViewController::endAppearanceTransition(appearing, animated);
    navigation_->endAppearanceTransition(appearing, animated);
}

void FileBrowserViewController::forEachController(const std::function<void(pf::ViewController&)>& fn) {
    pf::ViewController::forEachController(fn);
    // May be called before loadView, when there is no navigation controller yet.
    if (navigation_) navigation_->forEachController(fn);
}

bool FileBrowserViewController::shouldAutorotate() {
    return !pf::UserDefaults::standardUserDefaults().boolForKey(kForceVerticalKey);
}

unsigned FileBrowserViewController::supportedInterfaceOrientations() {
    return pf::InterfaceOrientationMaskAllButUpsideDown;
}

// The title is only for display; the directory is what replies are matched against, so it has to
// be spelled as the computer spells it.
std::shared_ptr<FileBrowserDirectoryListingViewController> FileBrowserViewController::makeListing(
    const std::string& title, const std::string& directory) {
    return FileBrowserDirectoryListingViewController::create(sharedAs<FileBrowserViewController>(), handler_, title,
                                                             directory);
}

// Keeps the stack's order, which lets gotFolderPath compare listing i with component i.
// Controllers of other kinds are left out, and before loadView the result is empty.
std::vector<std::shared_ptr<FileBrowserDirectoryListingViewController>> FileBrowserViewController::listings() const {
    std::vector<std::shared_ptr<FileBrowserDirectoryListingViewController>> out;
    if (!navigation_) return out;
    for (const auto& controller : navigation_->viewControllers()) {
        if (auto listing = std::dynamic_pointer_cast<FileBrowserDirectoryListingViewController>(controller)) {
            out.push_back(std::move(listing));
        }
    }
    return out;
}

std::shared_ptr<FileBrowserDirectoryListingViewController> FileBrowserViewController::topListing() const {
    if (!navigation_) return nullptr;
    return std::dynamic_pointer_cast<FileBrowserDirectoryListingViewController>(navigation_->topViewController());
}

// An empty result stands both for the top folder and for no listing at all; addToFavorites
// therefore checks the depth of the stack first.
std::string FileBrowserViewController::getCurrentDirectory() const {
    const auto top = topListing();
    return top ? top->getDirectory() : std::string();
}

std::string FileBrowserViewController::getCurrentTitle() const {
    const auto top = topListing();
    return top ? top->title() : std::string();
}

// --- Folders ---------------------------------------------------------------------------------

void FileBrowserViewController::loadDirectory(const std::string& path) {
    if (closed_) return;
    // Started before the handler is looked up, so that with the handler gone the time-out still
    // ends the loading state.
    startLoadingDirectory();
    if (const auto handler = handler_.lock()) handler->requestFolderPath(path);
}

void FileBrowserViewController::gotFolderPath(const std::string& path) {
    // Checked before the path is split, so an overlong one costs no work. Both early returns end
    // the loading state, or the time-out would later close the browser over a path that did
    // arrive.
    if (path.size() > kLongestPath) {
        pf::logf(pf::LogLevel::Warning, "File browser: ignored a folder path of %zu bytes", path.size());
        endLoadingDirectory();
        return;
    }
    const bool windows = isWindowsServer();
    // There is at least the empty top, so size() - 1 below cannot wrap. 257 entries, the top and
    // 256 folders, still pass; 258 are dropped.
    const auto components = FileBrowserPath::components(path, windows);
    // The first component is the top, which every path has.
    if (components.size() - 1 > kDeepestPath) {
        pf::logf(pf::LogLevel::Warning, "File browser: ignored a folder path of %zu components", components.size() - 1);
        endLoadingDirectory();
        return;
    }
    const auto folders = FileBrowserPath::folders(components, windows);
    const auto current = listings();
    std::vector<std::shared_ptr<pf::ViewController>> stack;
    // The root listing stands for the leading empty component and always stays. A listing is
    // matched by its whole folder as the computer spelled it: a name may hold the other
    // system's separator, which reading back its last component would split.
    for (std::size_t i = 0; i < current.size() && i < components.size(); ++i) {
        // Keeps the common beginning and stops at the first difference: with "", "/", "/Users",
        // "/Users/ann" on the stack, a reply of "/Users/bob" keeps three listings and makes one.
        if (i > 0 && current[i]->getDirectory() != folders[i]) break;
        // The favourites carry an empty directory, and a path such as "\Docs" has an empty folder
        // at index 1 as well, so comparing folders alone could take the favourites for a level of
        // the path.
        if (current[i]->getIsFavoriteListing()) break;
        stack.push_back(current[i]);
    }
    // Happens when no listing is on the stack yet; the loop below then starts at index 1.
    if (stack.empty()) stack.push_back(makeListing(kHomeTitle, ""));
    const std::string sep = FileBrowserPath::separator(windows);
    for (std::size_t i = stack.size(); i < components.size(); ++i) {
        // An empty component comes from a backslash at the start or end of a Windows path: "C:\"
        // ends in one, and its listing is titled "\" with the folder "C:\".
        stack.push_back(makeListing(components[i].empty() ? sep : components[i], folders[i]));
    }
    navigation_->setViewControllers(std::move(stack), true);
    endLoadingDirectory();
}

std::shared_ptr<FileBrowserDirectoryListingViewController> FileBrowserViewController::getFileBrowserForDirectory(
    const std::string& path) const {
    const auto all = listings();
    if (all.empty()) return nullptr;
    // The favourites have an empty directory too; the bottom listing is the one that stands for
    // the top folder.
    if (path.empty()) return all.front();
    for (const auto& listing : all) {
        if (listing->getDirectory() == path) return listing;
    }
    return nullptr;
}

void FileBrowserViewController::gotFileList(const std::optional<std::vector<FileListEntry>>& files,
                                            const std::string& directory) {
    // The copy is a temporary, so this call picks the rvalue overload below and not itself.
    gotFileList(std::optional<std::vector<FileListEntry>>(files), directory);
}

void FileBrowserViewController::gotFileList(std::optional<std::vector<FileListEntry>>&& files,
                                            const std::string& directory) {
    // What setFileList returns goes back into the caller's object through the reference. When the
    // folder has left the stack, files is not touched and the list is not shown.
    if (const auto listing = getFileBrowserForDirectory(directory)) files = listing->setFileList(std::move(files));
    endLoadingDirectory();
}

void FileBrowserViewController::gotIconForDirectory(const std::string& directory, const std::string& fileName,
                                                    const FileDetails& details) {
    // An icon may arrive after its folder has left the stack; it is then dropped.
    if (const auto listing = getFileBrowserForDirectory(directory)) {
        listing->gotIconForDirectory(directory, fileName, details);
    }
}

void FileBrowserViewController::connectionDidOpen() {
    const auto top = topListing();
    // Noted before the flags are cleared below, since the top listing's own flag is among them.
    // With the flags down, the navigation callback is free to ask again for the other listings.
    const bool topAsked = top && top->isAwaitingFiles();
    for (const auto& listing : listings()) listing->setAwaitingFiles(false);
    if (topAsked) loadFilesForDirectory(*top);
}

void FileBrowserViewController::loadFilesForDirectory(FileBrowserDirectoryListingViewController& listing) {
    const auto handler = handler_.lock();
    if (!handler || closed_) return;
    // The sort choice is read for each request, so a changed one takes effect with the next list;
    // with none stored the list is asked for by name, ascending.
    const std::string type = textOr(handler->getLocalObjectForKey(FileBrowserDirectoryListingViewController::kSortTypeKey), "NAME");
    const std::string order = textOr(handler->getLocalObjectForKey(FileBrowserDirectoryListingViewController::kSortOrderKey), "ASC");
    // Raised only once a request is sure to be sent: a listing marked without one would be passed
    // over by the navigation callback and stay empty.
    listing.setAwaitingFiles(true);
    handler->requestFileList(listing.getDirectory(), type, order);
}

void FileBrowserViewController::refreshDirectory() {
    // Asks even if a list is already awaited, unlike the navigation callback.
    if (const auto top = topListing()) loadFilesForDirectory(*top);
}

std::optional<pf::Data> FileBrowserViewController::getImageDataForFileIconWithName(const std::string& name) const {
    const auto handler = handler_.lock();
    if (!handler) return std::nullopt;
    return handler->getImageDataForFileIconWithName(name);
}

void FileBrowserViewController::navigationControllerWillShowViewControllerAnimated(pf::NavigationController&,
                                                                                  pf::ViewController& shown, bool) {
    auto* listing = dynamic_cast<FileBrowserDirectoryListingViewController*>(&shown);
    // A finger on the back button as the browser closed: the next opening starts where this one ended.
    if (!listing || closed_) return;
    // The favourites are no folder: taken for one, the next opening would start at the top.
    if (!listing->getIsFavoriteListing()) {
        auto defaults = pf::UserDefaults::standardUserDefaults();
        // This is the folder viewWillAppear reads at the next opening; going back to a parent
        // folder overwrites it just as going deeper does.
        defaults.setObject(listing->getDirectory(), currentPathKey());
        defaults.synchronize();
    }
    // A kept listing is shown again whenever the user returns to it, and already has its button
    // then.
    if (!listing->navigationItem().rightBarButtonItem()) {
        // The capture is weak because the listing, and with it the button, belongs to the
        // browser's own stack.
        listing->navigationItem().setRightBarButtonItem(std::make_shared<pf::BarButtonItem>(
            kDoneTitle, pf::BarButtonItemStyle::Bordered,
            [weak = std::weak_ptr(sharedAs<FileBrowserViewController>())](pf::BarButtonItem&) {
                if (auto self = weak.lock()) self->closeView();
            }));
    }
    // Asked once per listing until its list comes; an empty folder is asked again when shown.
    if (!listing->isShowingFiles() && !listing->isAwaitingFiles()) loadFilesForDirectory(*listing);
}

// --- Loading state ---------------------------------------------------------------------------

void FileBrowserViewController::startLoadingDirectory() {
    isLoadingDirectory_ = true;
    // A new request restarts the full wait: one at 0 s and another at 15 s time out at 35 s, where
    // the first timer would have fired at 20 s.
    pf::RunLoop::main().cancelPerforms(this, kCallTimeout);
    pf::RunLoop::main().performAfter(kLoadTimeout, std::weak_ptr<FileBrowserViewController>(sharedAs<FileBrowserViewController>()),
                                     kCallTimeout, [this] { loadDirectoryDidTimeout(); });
}

// With nothing pending this changes nothing, so gotFileList can call it for a refresh too, which
// starts no time-out.
void FileBrowserViewController::endLoadingDirectory() {
    pf::RunLoop::main().cancelPerforms(this, kCallTimeout);
    isLoadingDirectory_ = false;
}

void FileBrowserViewController::loadDirectoryDidTimeout() {
    endLoadingDirectory();
    // Has no delegate, as "OK" needs no action. The member keeps the alert alive after this method
    // returns.
    alert_ = std::make_shared<pf::AlertView>("", kMsgTimeout, std::weak_ptr<pf::AlertViewDelegate>(), "OK");
    alert_->setTag(kTimeoutAlertTag);
    alert_->show();
    closeView();
}

// --- Running and closing ---------------------------------------------------------------------

void FileBrowserViewController::runProgram(const std::string& path) {
    // Sent before closing, while the browser is still up. With the handler gone nothing runs, but
    // the browser closes all the same.
    if (const auto handler = handler_.lock()) handler->runApplication(path);
    closeView();
}

void FileBrowserViewController::closeView() {
    if (closed_) return;
    // Set before the listings and the host are called, so that a call coming back from either
    // returns at the check above and the host is told once per presentation.
    closed_ = true;
    pf::RunLoop::main().cancelPerforms(this, kCallTimeout);
    isLoadingDirectory_ = false;
    // The listings stay on the stack after their cleanup; the next viewWillAppear replaces them.
    for (const auto& listing : listings()) listing->cleanup();
    if (const auto host = host_.lock()) host->closeFileBrowser();
}

// --- Toolbar ---------------------------------------------------------------------------------

void FileBrowserViewController::goHome() { loadDirectory(""); }
// These three send a placeholder instead of a path. No listing is made here: the stack is built
// from the real path that gotFolderPath receives.
void FileBrowserViewController::goToApplications() { loadDirectory(kProgramsFolder); }
void FileBrowserViewController::goToDocuments() { loadDirectory(kDocumentsFolder); }
void FileBrowserViewController::goToDesktop() { loadDirectory(kDesktopFolder); }

void FileBrowserViewController::goToFavorites() {
    const auto top = topListing();
    const auto handler = handler_.lock();
    // With the favourites already on top, a second tap would otherwise stack another copy of them.
    if ((top && top->getIsFavoriteListing()) || !handler || closed_) return;
    const pf::Value stored = handler->getLocalObjectForKey(FileBrowserDirectoryListingViewController::kFavoritesKey);
    std::vector<FileListEntry> favorites;
    // Anything stored that is not an array counts as no favourites and leads to the alert below.
    if (const auto* array = stored.asArray()) {
        for (const auto& favorite : *array) {
            // Each favourite is listed as a folder whatever its stored "Type" says; a missing name
            // or path becomes an empty string.
            favorites.emplace_back(textOr(favorite["FileName"], ""), textOr(favorite["Path"], ""), "", "",
                                   FileBrowserDirectoryListingViewController::kTypeDirectory);
        }
    }
    if (favorites.empty()) {
        alert_ = std::make_shared<pf::AlertView>(kFavoritesTitle, kMsgNoFavorites, std::weak_ptr<pf::AlertViewDelegate>(), "OK");
        // Any tag but kAddFavoriteAlertTag would do: it keeps this alert apart from the one whose
        // answer is acted on.
        alert_->setTag(kTimeoutAlertTag);
        alert_->show();
        return;
    }
    auto listing = makeListing(kFavoritesTitle, "");
    // Flagged and filled before the push, because the navigation callback looks at both: without
    // the flag it would store the empty directory as the last folder, and without files it would
    // ask the computer for the top folder's list.
    listing->setIsFavoriteListing(true);
    listing->setFileList(std::move(favorites));
    navigation_->pushViewController(listing, true);
}

void FileBrowserViewController::addToFavorites() {
    // The favourites are no folder of the computer: taken for one, they would be stored as
    // a favourite named "Favorites" that opens the top.
    const auto top = topListing();
    // A single listing is just the top, which cannot be a favourite; at least one folder must be
    // open above it.
    if (listings().size() < 2 || closed_ || (top && top->getIsFavoriteListing())) return;
    // Title and path are kept together, for example "ann" and "/Users/ann", and are used only if
    // the answer is "Yes".
    favoriteCandidate_ = {getCurrentTitle(), getCurrentDirectory()};
    alert_ = std::make_shared<pf::AlertView>(
        kFavoritesTitle, pf::formatC(kMsgAddFavoriteFormat, favoriteCandidate_.title.c_str()),
        std::static_pointer_cast<pf::AlertViewDelegate>(sharedAs<FileBrowserViewController>()), "No",
        std::vector<std::string>{"Yes"});
    alert_->setTag(kAddFavoriteAlertTag);
    alert_->show();
}

void FileBrowserViewController::alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) {
    const auto handler = handler_.lock();
    // "No" is the cancel button with index 0, and "Yes", the one further button, has index 1.
    if (alert.tag() != kAddFavoriteAlertTag || buttonIndex != 1 || !handler) return;
    // Read again at the answer instead of when the alert was shown, so the new entry joins the
    // list as it is now.
    pf::Value stored = handler->getLocalObjectForKey(FileBrowserDirectoryListingViewController::kFavoritesKey);
    pf::Array favorites = stored.asArray() ? *stored.asArray() : pf::Array();
    // Existing entries are not compared, so adding a folder twice lists it twice. goToFavorites
    // reads back only "FileName" and "Path", and those two keys must match the ones it uses.
    favorites.push_back(pf::Dictionary{{"Type", std::string(FileBrowserDirectoryListingViewController::kTypeDirectory)},
                                       {"FileName", favoriteCandidate_.title},
                                       {"Path", favoriteCandidate_.directory},
                                       {"Date", pf::Clock::now()}});
    // The whole array is written back, the earlier favourites included, so it has to start from
    // the stored copy.
    handler->setLocalObject(pf::Value(std::move(favorites)), FileBrowserDirectoryListingViewController::kFavoritesKey);
}

} // namespace trevlin
