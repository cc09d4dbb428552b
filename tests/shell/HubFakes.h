/*
 * Lets a test run the hub without its real surfaces and then check what the hub asked of them.
 * FakeSurfaces owns the fakes and hands the hub factories that return them, so the test and the
 * hub share the same objects. Control runs one way: the hub calls in, the fakes note the call or
 * answer from plain public fields, and they call nothing back. The log is held by reference
 * throughout, so it must outlive the fakes, the factories and the launch services.
 */
#pragma once
// Recording stand-ins for the surfaces the hub is given, and for its launch services. Each
// writes what it was asked into one shared call log, so a test can read the order of calls
// across surfaces.

#include <memory>
#include <string>
#include <vector>

#include "Classes/shell/HubSurfaceFactories.h"
#include "Classes/shell/MainAppDelegate.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace trevlin::test {

using CallLog = std::vector<std::string>;

// Modifier and shift state are set by the test through the public fields. Calls such as
// resetModifierButtons() are logged but leave those fields alone, so a test that needs them
// cleared does that itself.
class FakeToolbar final : public KeyboardToolbar {
public:
    explicit FakeToolbar(CallLog& log) : log_(log) {}
    std::shared_ptr<pf::View> view() override { return view_; }
    std::string getModifierString() const override { return modifier; }
    // Ignores its argument and gives the same text as getModifierString(); a test that cares about
    // shift puts it into modifier.
    std::string getModifierStringIncludeShift(bool) const override { return modifier; }
    bool isShiftOn() const override { return shift; }
    // Derived from the text, so the two answers can't disagree: an empty modifier means none is
    // down.
    bool isModifierDown() const override { return !modifier.empty(); }
    void setKeyboardOS(int os) override { log_.push_back("toolbar.os " + std::to_string(os)); }
    void selectRemoteButton() override { log_.push_back("toolbar.selectRemote"); }
    void setViewHorizontal(bool horizontal) override {
        log_.push_back(horizontal ? "toolbar.horizontal" : "toolbar.vertical");
    }
    void resetButtons() override { log_.push_back("toolbar.reset"); }
    void resetModifierButtons() override { log_.push_back("toolbar.resetModifiers"); }
    // Logs the call without keeping the holder, so no link between the two surfaces is formed
    // here.
    void setRemoteDelegate(std::weak_ptr<ModuleHolder>) override { log_.push_back("toolbar.remoteDelegate"); }

    std::string modifier;
    bool shift = false;

private:
    CallLog& log_;
    std::shared_ptr<pf::View> view_ = std::make_shared<pf::View>(pf::Rect{0, 0, 320, 40});
};

class FakeModuleHolder final : public ModuleHolder {
public:
    explicit FakeModuleHolder(CallLog& log) : log_(log) {}
    std::shared_ptr<pf::View> view() override { return view_; }
    void mediaMode() override { log_.push_back("holder.mediaMode"); }
    void webMode() override { log_.push_back("holder.webMode"); }
    // The one mode call that changes state as well as logging. The other mode calls don't clear
    // presenting, so it stays true until a test resets it. Setting the field directly enters the
    // mode without a log entry.
    void presentationMode() override {
        presenting = true;
        log_.push_back("holder.presentationMode");
    }
    void appLauncherMode() override { log_.push_back("holder.appLauncherMode"); }
    void showMediaExtraMenu() override { log_.push_back("holder.showMediaExtraMenu"); }
    bool isPresentationMode() const override { return presenting; }
    void activate() override { log_.push_back("holder.activate"); }
    void screenWillHide() override { log_.push_back("holder.screenWillHide"); }
    void postDisconnectCleanup() override { log_.push_back("holder.postDisconnectCleanup"); }
    void coverUp(bool covered) override { log_.push_back(covered ? "holder.coverUp" : "holder.uncover"); }
    // Left out of the log, unlike the same call on the number pad, so a test can't use the log to
    // tell whether the holder got an accessory.
    void setInputAccessory(std::shared_ptr<pf::View>) override {}
    // The three delegates are null, so a hub run against this fake takes its path for a holder
    // that offers none.
    std::shared_ptr<ModuleDelegate> moduleDelegate() override { return nullptr; }
    std::shared_ptr<AppLauncherDelegate> dock() override { return nullptr; }
    std::shared_ptr<MediaViewDelegate> mediaViewDelegate() override { return nullptr; }

    bool presenting = false;

private:
    CallLog& log_;
    std::shared_ptr<pf::View> view_ = std::make_shared<pf::View>(pf::Rect{0, 0, 320, 257});
};

// A modal surface: the number pad records what it is given; the tablet only is presented.
class FakeNumberPad final : public NumberPadSurface {
public:
    // The controller is made with the pad and stays the same for its life, so a test can compare
    // it with what the hub presents.
    explicit FakeNumberPad(CallLog& log) : log_(log) {}
    std::shared_ptr<pf::ViewController> viewController() override { return controller_; }
    void setInputAccessory(std::shared_ptr<pf::View>) override { log_.push_back("pad.accessory"); }
    void setShiftOn(bool on) override { log_.push_back(on ? "pad.shift on" : "pad.shift off"); }
    void setKeyboardOS(int os) override { log_.push_back("pad.os " + std::to_string(os)); }

private:
    CallLog& log_;
    std::shared_ptr<pf::ViewController> controller_ = std::make_shared<pf::ViewController>();
};

class FakeModal final : public ModalSurface {
public:
    std::shared_ptr<pf::ViewController> viewController() override { return controller_; }

private:
    std::shared_ptr<pf::ViewController> controller_ = std::make_shared<pf::ViewController>();
};

class FakeVolume final : public VolumeSurface {
public:
    explicit FakeVolume(CallLog& log) : log_(log) {}
    bool isCapturing() const override { return capturing; }
    // Keeps no guard against repeats: two starts in a row give two "volume.start" entries, which
    // lets a test see a needless call.
    void startCapture() override {
        capturing = true;
        log_.push_back("volume.start");
    }
    void stopCapture() override {
        capturing = false;
        log_.push_back("volume.stop");
    }
    void gotAudioVolumeChange() override { log_.push_back("volume.changed"); }

    bool capturing = false;

private:
    CallLog& log_;
};

// Every surface above, made by factories that keep a handle for the test.
struct FakeSurfaces {
    explicit FakeSurfaces(CallLog& log) : log(log) {}

    // The closures capture this, so the FakeSurfaces object must stay in place and outlive every
    // use of the factories. The hosts and handlers passed in are dropped.
    HubSurfaceFactories factories() {
        HubSurfaceFactories f;
        f.keyboardToolbar = [this](std::weak_ptr<KeyboardToolbarHost>) { return toolbar; };
        f.moduleHolder = [this](std::weak_ptr<ModuleHolderDelegate>, HubSurfaceFactories::Handler) { return holder; };
        // Unlike the others, the pad is made anew on each call, and numberPad then points to the
        // latest. A test that needs an earlier pad has to keep its own pointer.
        f.numberPad = [this](std::weak_ptr<KeyBarDelegate>, HubSurfaceFactories::Handler) {
            numberPad = std::make_shared<FakeNumberPad>(log);
            return numberPad;
        };
        f.tablet = [this](std::weak_ptr<TabletHost>, HubSurfaceFactories::Handler) { return tablet; };
        f.volume = [this](std::weak_ptr<VolumeHost>, HubSurfaceFactories::Handler) { return volume; };
        return f;
    }

    // Must stay declared before the fakes: members are initialised in declaration order, and the
    // initialisers below pass this reference on.
    CallLog& log;
    std::shared_ptr<FakeToolbar> toolbar = std::make_shared<FakeToolbar>(log);
    std::shared_ptr<FakeModuleHolder> holder = std::make_shared<FakeModuleHolder>(log);
    // Null until the hub first asks for a pad, so check it before use.
    std::shared_ptr<FakeNumberPad> numberPad;
    std::shared_ptr<FakeModal> tablet = std::make_shared<FakeModal>();
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>(log);
};

// Launch services that only record their calls, with the keys they were given.
inline MainAppDelegate::LaunchServices recordingServices(CallLog& log) {
    // The entries are matched by position, so their order must follow the fields of
    // LaunchServices; several share a signature, and a swap would compile and log the wrong name.
    // A flag is written as a word, for example "appLaunched YES".
    return {
        [&log] { log.push_back("logUser"); },
        [&log](bool on) { log.push_back(std::string("crashReportingEnabled ") + (on ? "YES" : "NO")); },
        [&log](const std::string& key) { log.push_back("startAnalytics " + key); },
        [&log](bool can) { log.push_back(std::string("appLaunched ") + (can ? "YES" : "NO")); },
        [&log](bool can) { log.push_back(std::string("appEnteredForeground ") + (can ? "YES" : "NO")); },
        [&log](const std::string& key) { log.push_back("startCrashReporting " + key); },
        {},  // no hold on the shared HTTP client
        {},  // nor a wait for it at the end
    };
}

} // namespace trevlin::test
