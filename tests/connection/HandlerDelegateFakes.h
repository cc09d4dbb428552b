/*
 * Six fakes turn the handler's calls into comparable text. Each holds a reference to the CallLog
 * it was built with, so the log must outlive them, and it formats its arguments before adding the
 * line. HandlerDelegates builds all six on one log and attach() registers them with a handler; a
 * test then feeds the handler records and compares the lines from take(). Separators inside an
 * argument are not escaped, so expected lines are best built from texts without '|' or ','.
 */
#pragma once
// Recording fakes for the protocol handler's six delegate roles, one per role. Every call is
// written to one shared CallLog as a line of text ("word|argument|argument"), in the order the
// calls came, so that a table of records in can be checked against the calls out; a call made
// off the main thread is noted as well. Where a line cannot show what came (pictures, entries,
// the thread of each icon), the fake also keeps it in a public member.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Text.h"

namespace trevlin::test {

// One log serves all the fakes, which is what makes the order of calls between different roles
// visible.
struct CallLog {
    void add(std::string call) {
        // Once set, the flag stays set: a single call from another thread marks the whole log, and
        // take() does not clear it.
        if (!pf::RunLoop::isMainThread()) offMainThread = true;
        calls.push_back(std::move(call));
    }
    // Hands over the lines and leaves the log empty, so that the next take() shows only what came
    // since. Read `calls` directly to look without emptying it.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    bool offMainThread = false;
};

// "%g" drops trailing zeros and keeps six significant digits: 180.0 gives "180", 12.5 gives
// "12.5", and 1234567 gives "1.23457e+06".
inline std::string number(double value) { return pf::formatC("%g", value); }

class FakeMainDelegate final : public ProtocolHandlerDelegate {
public:
    explicit FakeMainDelegate(CallLog& log) : log_(log) {}
    void gotStatusMessage(const std::string& message) override { log_.add("status|" + message); }
    void gotHotkeys() override { log_.add("gotHotkeys"); }
    void gotApplicationChangeForApp(const std::string& name, const pf::ImagePtr& icon) override {
        // The line tells only whether there was an icon; the picture itself has to be checked
        // here.
        appChanges.push_back({name, icon});
        log_.add("appChange|" + name + (icon ? "|icon" : "|no icon"));
    }
    void gotManagedProgramList(const std::vector<pf::Dictionary>& programs) override {
        programLists.push_back(programs);
        // Only the count is logged; the dictionaries are in programLists, one element per call.
        log_.add("programList|" + std::to_string(programs.size()));
    }
    void gotAudioVolumeChange() override { log_.add("volumeChange"); }
    void startShowView(bool show) override { log_.add(show ? "startShowView|YES" : "startShowView|NO"); }

    struct AppChange {
        std::string name;
        pf::ImagePtr icon;
    };
    std::vector<AppChange> appChanges;
    std::vector<std::vector<pf::Dictionary>> programLists;

private:
    CallLog& log_;
};

class FakeModule final : public ModuleDelegate {
public:
    explicit FakeModule(CallLog& log) : log_(log) {}
    void setToMediaMode() override { log_.add("mediaMode"); }
    void setToWebMode() override { log_.add("webMode"); }
    void setToPresentationMode() override { log_.add("presentationMode"); }
    void setToAppLauncherMode() override { log_.add("appLauncherMode"); }
    // The keys {"play", "next"} give "customMediaKeys|play|next"; an empty list gives the bare
    // word.
    void setCustomMediaKeys(const std::vector<std::string>& keys) override {
        std::string call = "customMediaKeys";
        for (const auto& key : keys) call += "|" + key;
        log_.add(call);
    }
    // The devices {{"Speakers", "1"}, {"TV", "0"}} give "outputDevices|Speakers,1|TV,0". A device
    // without fields still adds its '|', so the bars count the devices, and ListBoundsTest relies
    // on that.
    void gotOutputDeviceList(const std::vector<std::vector<std::string>>& devices) override {
        std::string call = "outputDevices";
        for (const auto& device : devices) {
            call += "|";
            for (std::size_t i = 0; i < device.size(); ++i) call += (i ? "," : "") + device[i];
        }
        log_.add(call);
    }

private:
    CallLog& log_;
};

class FakeMediaView final : public MediaViewDelegate {
public:
    explicit FakeMediaView(CallLog& log) : log_(log) {}
    void gotTrackName(const std::string& name, int trackNumber, float duration, float position,
                      bool isPlaying) override {
        // For example "track|Song|3|180|12.5|playing", with the duration before the position.
        log_.add("track|" + name + "|" + std::to_string(trackNumber) + "|" + number(duration) + "|" +
                 number(position) + "|" + (isPlaying ? "playing" : "paused"));
    }
    void gotAlbumName(const std::string& album, const std::string& artist,
                      const std::optional<pf::Data>& artworkFileData) override {
        // Holds the artwork of the latest call only: a call without artwork resets it. In the
        // line, empty data reads "0 bytes" and missing data "no artwork".
        artwork = artworkFileData;
        log_.add("album|" + album + "|" + artist + "|" +
                 (artworkFileData ? std::to_string(artworkFileData->size()) + " bytes" : "no artwork"));
    }

    std::optional<pf::Data> artwork;

private:
    CallLog& log_;
};

class FakePresentation final : public PresentationDelegate {
public:
    explicit FakePresentation(CallLog& log) : log_(log) {}
    void notifyPresentationSlideChange(int index, int total, const std::optional<std::string>& notes) override {
        changes.push_back({index, total});
        // Notes do not show in the line. The flag stays true after the first call that carried
        // any, even an empty string.
        notesGiven = notesGiven || notes.has_value();
        log_.add("slideChange|" + std::to_string(index) + "|" + std::to_string(total));
    }
    void gotPresentationSlideList() override {
        ++slideLists;
        log_.add("slideList");
    }
    void gotPresentationInfo(const std::string& info) override {
        infos.push_back(info);
        log_.add("presentationInfo|" + info);
    }
    void gotSlideInfoForIndex(int index) override {
        slideInfos.push_back(index);
        log_.add("slideInfo|" + std::to_string(index));
    }

    struct SlideChange {
        int index;
        int total;
        // Lets a test compare `changes` with a list of expected index and total pairs in one step.
        bool operator==(const SlideChange&) const = default;
    };
    std::vector<SlideChange> changes;
    bool notesGiven = false;
    int slideLists = 0;
    std::vector<std::string> infos;
    std::vector<int> slideInfos;

private:
    CallLog& log_;
};

class FakeLauncher final : public AppLauncherDelegate {
public:
    explicit FakeLauncher(CallLog& log) : log_(log) {}
    void startLoading() override { log_.add("startLoading"); }
    // One "display name:application key" per entry.
    void gotAppList(const std::vector<AppListEntry>& list) override {
        lists.push_back(list);
        std::string call = "appList";
        // A key the entry lacks reads "(none)", which keeps it apart from a value that is present
        // but empty: "appList|Mail:(none)" against "appList|Mail:".
        for (const auto& entry : list) {
            call += "|" + entry.objectForKey(AppListEntry::kDisplayName).value_or("(none)") + ":" +
                    entry.objectForKey(AppListEntry::kAppKey).value_or("(none)");
        }
        log_.add(call);
    }
    void gotAppIcon(const pf::ImagePtr& image, const std::string& name, const std::string& appKey,
                    int appType) override {
        // The thread is kept for each icon because the log's own flag covers all calls together
        // and cannot tell which icon came from where.
        icons.push_back({image, name, appKey, appType, pf::RunLoop::isMainThread()});
        // The size is in pixels, as in "appIcon|Mail|key|1|64x64"; a null image is logged as "no
        // image" and not dereferenced.
        log_.add("appIcon|" + name + "|" + appKey + "|" + std::to_string(appType) + "|" +
                 (image ? std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()) : "no image"));
    }
    void setForegroundAppliction(const std::string& identifier, const std::string& pid) override {
        foreground.emplace_back(identifier, pid);
        log_.add("foreground|" + identifier + "|" + pid);
    }
    bool showAppWindowListView(const std::vector<AppWindowEntry>& windows, int appMode) override {
        windowLists.push_back({windows, appMode});
        log_.add("windowList|" + std::to_string(windows.size()) + "|" + std::to_string(appMode));
        // The answer is fixed, so a test with this fake sees only how the handler goes on after
        // true.
        return true;
    }
    pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) override {
        iconRequests.push_back({name, size});
        log_.add("iconFor|" + name + "|" + number(size.width) + "x" + number(size.height));
        // Answers come from iconsByName, which the test fills before the handler asks. The name
        // must match exactly; any other name gets null, and find() keeps the lookup from adding an
        // entry for it.
        const auto it = iconsByName.find(name);
        return it == iconsByName.end() ? nullptr : it->second;
    }

    struct Icon {
        pf::ImagePtr image;
        std::string name;
        std::string appKey;
        int appType;
        bool onMainThread;
    };
    struct WindowList {
        std::vector<AppWindowEntry> windows;
        int appMode;
    };
    struct IconRequest {
        std::string name;
        pf::Size size;
    };
    std::vector<std::vector<AppListEntry>> lists;
    std::vector<Icon> icons;
    std::vector<std::pair<std::string, std::string>> foreground;
    std::vector<WindowList> windowLists;
    std::vector<IconRequest> iconRequests;
    std::map<std::string, pf::ImagePtr> iconsByName;  // what getIconForAppWithName() answers

private:
    CallLog& log_;
};

class FakeFileBrowser final : public FileBrowserDelegate {
public:
    explicit FakeFileBrowser(CallLog& log) : log_(log) {}
    void gotFolderPath(const std::string& path) override { log_.add("folderPath|" + path); }
    // A missing list and an empty one stay distinct: "fileList|/home|nil" against
    // "fileList|/home". The directory takes the first '|' and each file one more, which is why
    // ListBoundsTest subtracts one when it counts files.
    void gotFileList(const std::optional<std::vector<FileListEntry>>& files, const std::string& directory) override {
        std::string call = "fileList|" + directory;
        if (!files) {
            call += "|nil";
        } else {
            for (const auto& f : *files) {
                call += "|" + std::string(f.fileName()) + "," + std::string(f.path()) + "," + std::string(f.iconFileName()) +
                        "," + std::string(f.creationTime()) + "," + std::string(f.type());
            }
        }
        log_.add(call);
    }
    // The role's name speaks of an icon, but what arrives, and what the line shows, is file size
    // and duration, each "(none)" when absent.
    void gotIconForDirectory(const std::string& directory, const std::string& fileName,
                             const FileDetails& details) override {
        log_.add("fileDetails|" + directory + "|" + fileName + "|" + details.filesize.value_or("(none)") + "|" +
                 details.duration.value_or("(none)"));
    }

private:
    CallLog& log_;
};

// All six roles, set on a handler.
struct HandlerDelegates {
    // Keeps no log of its own; the caller's must be constructed first, as HandlerFixture does by
    // declaring `log` ahead of `delegates`.
    explicit HandlerDelegates(CallLog& log)
        : main(std::make_shared<FakeMainDelegate>(log)),
          module(std::make_shared<FakeModule>(log)),
          media(std::make_shared<FakeMediaView>(log)),
          presentation(std::make_shared<FakePresentation>(log)),
          launcher(std::make_shared<FakeLauncher>(log)),
          files(std::make_shared<FakeFileBrowser>(log)) {}

    // Call it before feeding records, since the fakes hear nothing until they are set. It can be
    // const because it only passes the pointers on.
    void attach(CorvaneProtocolHandler& handler) const {
        handler.setDelegate(main);
        handler.setModuleDelegate(module);
        handler.setMediaViewDelegate(media);
        handler.setPresentationDelegate(presentation);
        handler.setAppLauncherDelegate(launcher);
        handler.setFileBrowserDelegate(files);
    }

    // Shared pointers keep the fakes readable for as long as this object lives, and a copy of it
    // refers to the same fakes: the lambdas in ListBoundsTest capture a copy and still see later
    // calls.
    std::shared_ptr<FakeMainDelegate> main;
    std::shared_ptr<FakeModule> module;
    std::shared_ptr<FakeMediaView> media;
    std::shared_ptr<FakePresentation> presentation;
    std::shared_ptr<FakeLauncher> launcher;
    std::shared_ptr<FakeFileBrowser> files;
};

} // namespace trevlin::test
