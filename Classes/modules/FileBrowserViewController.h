#pragma once
// The file browser: walks the computer's folders and opens files, programs and folders on
// it. The hub presents it full screen (FileBrowserSurface) and makes it the handler's
// file-browser delegate while it is up; each presentation starts afresh at the folder last
// shown for the connected host (or the top). Each folder is a directory listing on a
// navigation stack that is rebuilt in step with the path the computer reports for a folder
// request; listings already on the stack for the same leading components are kept.
//
// A reported path longer than kLongestPath or deeper than kDeepestPath is dropped (the
// loading state still ends).
// A folder request not answered (path or list) within kLoadTimeout shows an alert and closes
// the browser. Running an item, "Done" and the time-out close it through the hub
// (FileBrowserHost); closed, it asks the computer for nothing until it is presented again.
// The toolbar offers the top, the programs, documents and desktop folders,
// the favourites and adding the folder shown to them.
//
// Owns its navigation controller and listings; the hub and the handler are held weakly.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/FileBrowserDelegate.h"
#include "Classes/roles/FileBrowserSurface.h"
#include "Classes/roles/ModalSurfaceHosts.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"
#include "platform/values/Data.h"

namespace trevlin {

class CorvaneProtocolHandler;
class FileBrowserDirectoryListingViewController;

class FileBrowserViewController final : public pf::ViewController,
                                        public FileBrowserSurface,
                                        public FileBrowserDelegate,
                                        public pf::NavigationControllerDelegate,
                                        public pf::AlertViewDelegate {
    struct Key {};

public:
    static constexpr pf::TimeInterval kLoadTimeout = 20.0;
    // The longest path either system has (Windows' extended paths); a longer reported path
    // would make one listing per component without bound and is ignored.
    static constexpr std::size_t kLongestPath = 32767;
    // Far deeper than real folder trees (a few dozen levels); a path within kLongestPath may
    // still have thousands of components, and each costs a listing holding the path up to it.
    static constexpr std::size_t kDeepestPath = 256;
    static constexpr int kTimeoutAlertTag = 99;
    static constexpr int kAddFavoriteAlertTag = 0;
    static constexpr const char* kCurrentPathKeyFormat = "CurrentFileBrowserPath:%s";
    static constexpr const char* kHomeTitle = "Home";
    static constexpr const char* kFavoritesTitle = "Favorites";
    static constexpr const char* kDoneTitle = "Done";
    static constexpr const char* kMsgTimeout =
        "Unable to retrieve the directory listing. Please make sure you are running the newest version of the "
        "server.";
    static constexpr const char* kMsgNoFavorites =
        "No favorites stored. Tap the Star icon to add a directory to your favorite list.";
    static constexpr const char* kMsgAddFavoriteFormat = "Would you like to add %s to your favorites?";
    // The folder names the computer resolves itself.
    static constexpr const char* kProgramsFolder = "%PROGRAMS%";
    static constexpr const char* kDocumentsFolder = "%DOCUMENTS%";
    static constexpr const char* kDesktopFolder = "%DESKTOP%";
    // Toolbar buttons, by their accessibility labels.
    static constexpr const char* kHomeLabel = "Home";
    static constexpr const char* kApplicationsLabel = "Applications";
    static constexpr const char* kDocumentsLabel = "Documents";
    static constexpr const char* kDesktopLabel = "Desktop";
    static constexpr const char* kFavoritesLabel = "Favorites";
    static constexpr const char* kAddFavoriteLabel = "Add Favorite";

    static std::shared_ptr<FileBrowserViewController> create(std::weak_ptr<FileBrowserHost> host,
                                                              std::weak_ptr<CorvaneProtocolHandler> handler);
    FileBrowserViewController(Key, std::weak_ptr<FileBrowserHost> host, std::weak_ptr<CorvaneProtocolHandler> handler);
    ~FileBrowserViewController() override;

    // --- FileBrowserSurface
    std::shared_ptr<pf::ViewController> viewController() override { return sharedAs<pf::ViewController>(); }
    std::shared_ptr<FileBrowserDelegate> fileBrowserDelegate() override;

    // --- FileBrowserDelegate
    void gotFolderPath(const std::string& path) override;
    void gotFileList(const std::optional<std::vector<FileListEntry>>& files, const std::string& directory) override;
    void gotFileList(std::optional<std::vector<FileListEntry>>&& files, const std::string& directory) override;
    void gotIconForDirectory(const std::string& directory, const std::string& fileName,
                             const FileDetails& details) override;
    // Lists asked for on the link before will not come: the folder on top asks again, the
    // others when shown again.
    void connectionDidOpen() override;

    // --- For the listings and their headers
    // Asks the computer for the folder's full path; the stack follows its answer.
    void loadDirectory(const std::string& path);
    // The computer opens the file, program or folder; the browser closes.
    void runProgram(const std::string& path);
    // Asks again for the list of the folder on top.
    void refreshDirectory();
    std::optional<pf::Data> getImageDataForFileIconWithName(const std::string& name) const;
    std::string getCurrentDirectory() const;
    std::string getCurrentTitle() const;
    bool isLoadingDirectory() const { return isLoadingDirectory_; }

    // --- Toolbar actions
    void goHome();
    void goToApplications();
    void goToDocuments();
    void goToDesktop();
    void goToFavorites();
    void addToFavorites();
    // "Done": cancels what is pending and closes.
    void closeView();

    std::shared_ptr<pf::NavigationController> navigation() const { return navigation_; }
    std::shared_ptr<pf::Toolbar> toolbar() const { return toolbar_; }
    // The listings on the stack, bottom first.
    std::vector<std::shared_ptr<FileBrowserDirectoryListingViewController>> listings() const;
    std::shared_ptr<FileBrowserDirectoryListingViewController> topListing() const;

    // --- view controller
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void beginAppearanceTransition(bool appearing, bool animated) override;
    void endAppearanceTransition(bool appearing, bool animated) override;
    void forEachController(const std::function<void(pf::ViewController&)>& fn) override;
    bool shouldAutorotate() override;
    unsigned supportedInterfaceOrientations() override;

    // --- navigation and alerts
    void navigationControllerWillShowViewControllerAnimated(pf::NavigationController&, pf::ViewController& shown,
                                                            bool animated) override;
    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;

private:
    std::shared_ptr<FileBrowserDirectoryListingViewController> makeListing(const std::string& title,
                                                                           const std::string& directory);
    std::shared_ptr<FileBrowserDirectoryListingViewController> getFileBrowserForDirectory(const std::string& path) const;
    void loadFilesForDirectory(FileBrowserDirectoryListingViewController& listing);
    void startLoadingDirectory();
    void endLoadingDirectory();
    void loadDirectoryDidTimeout();
    bool isWindowsServer() const;
    std::string currentPathKey() const;

    const std::weak_ptr<FileBrowserHost> host_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::shared_ptr<pf::NavigationController> navigation_;
    std::shared_ptr<pf::Toolbar> toolbar_;
    std::shared_ptr<pf::AlertView> alert_;
    // The folder the add-favourite alert names: a folder reply may change the top meanwhile.
    struct FavoriteCandidate {
        std::string title;
        std::string directory;
    } favoriteCandidate_;
    bool isLoadingDirectory_ = false;
    // From "Done", a run or the time-out until the next presentation: the browser stays alive
    // for it, and a control still under a finger must not act meanwhile.
    bool closed_ = false;
};

} // namespace trevlin
