#pragma once
// Recording stand-ins for the protocol handler's sender and delegate roles (the main
// screen, the dock, the presentation remote), and a way to write inbound records readably:
// '|' stands for the field separator 0x1E, ';' for the list item separator 0x1D and ','
// for the sub-field separator 0x1F. Each fake notes whether a call came on the main thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/connection/AppLauncherDelegate.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PresentationDelegate.h"
#include "Classes/connection/ProtocolHandlerDelegate.h"
#include "Classes/connection/RecordSender.h"
#include "platform/RunLoop.h"

namespace trevlin::test::roles {

// The readable form with its separators replaced by the wire's.
std::string wire(std::string_view readable);

// One inbound record and its fields, which point into the record's own text.
class InboundRecord final {
public:
    explicit InboundRecord(std::string_view readable);
    InboundRecord(const InboundRecord&) = delete;
    InboundRecord& operator=(const InboundRecord&) = delete;
    const CorvaneProtocolHandler::Fields& fields() const { return fields_; }

private:
    const std::string text_;
    CorvaneProtocolHandler::Fields fields_;
};

class RecordingSender final : public RecordSender {
public:
    void sendData(const std::string& record) override { sent.push_back(record); }
    void sendRealtimeData(const std::string& record) override { sent.push_back(record); }
    std::vector<std::string> sent;
};

class RecordingMainDelegate final : public ProtocolHandlerDelegate {
public:
    struct AppChange {
        std::string name;
        pf::ImagePtr icon;
    };
    void gotApplicationChangeForApp(const std::string& name, const pf::ImagePtr& icon) override {
        appChanges.push_back({name, icon});
    }
    void gotManagedProgramList(const std::vector<pf::Dictionary>& programs) override {
        programLists.push_back(programs);
    }
    std::vector<AppChange> appChanges;
    std::vector<std::vector<pf::Dictionary>> programLists;
};

class RecordingAppLauncher final : public AppLauncherDelegate {
public:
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

    void startLoading() override {}
    void gotAppList(const std::vector<AppListEntry>& list) override { lists.push_back(list); }
    void gotAppIcon(const pf::ImagePtr& image, const std::string& name, const std::string& appKey,
                    int appType) override {
        icons.push_back({image, name, appKey, appType, pf::RunLoop::isMainThread()});
    }
    void setForegroundAppliction(const std::string& identifier, const std::string& pid) override {
        foreground.emplace_back(identifier, pid);
    }
    bool showAppWindowListView(const std::vector<AppWindowEntry>& windows, int appMode) override {
        windowLists.push_back({windows, appMode});
        return true;
    }
    pf::ImagePtr getIconForAppWithName(const std::string& name, pf::Size size) override {
        iconRequests.push_back({name, size});
        const auto it = iconsByName.find(name);
        return it == iconsByName.end() ? nullptr : it->second;
    }

    std::vector<std::vector<AppListEntry>> lists;
    std::vector<Icon> icons;
    std::vector<std::pair<std::string, std::string>> foreground;
    std::vector<WindowList> windowLists;
    std::vector<IconRequest> iconRequests;
    std::map<std::string, pf::ImagePtr> iconsByName;  // what getIconForAppWithName() answers
};

class RecordingPresentation final : public PresentationDelegate {
public:
    struct SlideChange {
        int index;
        int total;
        bool operator==(const SlideChange&) const = default;
    };
    void gotPresentationInfo(const std::string& info) override { infos.push_back(info); }
    void notifyPresentationSlideChange(int index, int total, const std::optional<std::string>& notes) override {
        changes.push_back({index, total});
        notesGiven = notesGiven || notes.has_value();
    }
    void gotPresentationSlideList() override { ++slideLists; }
    void gotSlideInfoForIndex(int index) override { slideInfos.push_back(index); }

    std::vector<std::string> infos;
    std::vector<SlideChange> changes;
    bool notesGiven = false;
    int slideLists = 0;
    std::vector<int> slideInfos;
};

} // namespace trevlin::test::roles
