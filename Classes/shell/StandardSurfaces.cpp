/*
 * Fills a table of factories through which the hub gets its screens and controls, so the concrete
 * classes are chosen here. Nothing is built while the table is filled; each object is made when
 * the hub calls the matching entry. The lambdas capture nothing and receive hosts and delegates as
 * weak pointers, so holding the table keeps no screen alive. Most entries forward to a create()
 * function, while the toolbar, settings and news entries also wire up the object before returning
 * it.
 */
#include "Classes/shell/StandardSurfaces.h"

#include "Classes/modules/FileBrowserViewController.h"
#include "Classes/modules/FunctionKeysViewController.h"
#include "Classes/modules/ModuleHolderViewController.h"
#include "Classes/modules/TabletViewController.h"
#include "Classes/shell/HardwareVolumeControls.h"
#include "Classes/shell/BatteryBarViewController.h"
#include "Classes/shell/OptionsViewController.h"
#include "Classes/shell/SupportViewController.h"
#include "Classes/shell/HiddenFieldTyping.h"
#include "Classes/shell/KeyboardExtrasView.h"
#include "Classes/shell/MainViewController.h"
#include "Classes/shell/NewsViewController.h"
#include "Classes/shell/NumberPadViewController.h"
#include "Classes/shell/PreferencesViewController.h"
#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/TrevlinViewController.h"
#include "platform/ui/Screen.h"

namespace trevlin {

HubSurfaceFactories standardSurfaces() {
    HubSurfaceFactories f;
    f.keyboardToolbar = [](std::weak_ptr<KeyboardToolbarHost> host) -> std::shared_ptr<KeyboardToolbar> {
        // The width is read when the hub asks for the bar, not when the table is filled, so it
        // follows the screen bounds of that moment.
        auto bar = KeyboardExtrasView::create(
            {0, 0, pf::Screen::main().bounds().width(), MainViewController::kToolbarHeight});
        bar->setDelegate(std::move(host));
        return bar;
    };
    // The field and label already exist and are handed in as shared pointers; this entry adds
    // behaviour to them and makes no views of its own here.
    f.typing = [](std::shared_ptr<pf::TextField> field, std::shared_ptr<pf::Label> label,
                  HubSurfaceFactories::Handler handler, std::weak_ptr<TypingHost> host) {
        return HiddenFieldTyping::create(std::move(field), std::move(label), std::move(handler), std::move(host));
    };
    // The handler stays unnamed because the pad is given only its delegate; the parameter is there
    // to fit the entry's call signature. The function keys below do the same.
    f.numberPad = [](std::weak_ptr<KeyBarDelegate> delegate, HubSurfaceFactories::Handler) {
        return NumberPadViewController::create(std::move(delegate));
    };
    f.functionKeys = [](std::weak_ptr<KeyBarDelegate> delegate, HubSurfaceFactories::Handler) {
        return FunctionKeysViewController::create(std::move(delegate));
    };
    f.moduleHolder = [](std::weak_ptr<ModuleHolderDelegate> delegate, HubSurfaceFactories::Handler handler) {
        // The two fetches are passed in as functions, so the holder gets its pictures without
        // being tied to ServerLinks at this point. The executor and completion go through
        // unchanged, and the completion takes an optional, so its receiver must cope with no
        // picture.
        AlbumArtFetch fetchArt = [](const std::string& artist, const std::string& track, const std::string& album,
                                    pf::Executor executor, std::function<void(std::optional<pf::Data>)> completion) {
            ServerLinks::getRemoteAlbumImageData(artist, track, album, std::move(executor), std::move(completion));
        };
        AppIconFetch fetchIcon = [](const std::string& name, const std::string& version, pf::Executor executor,
                                    std::function<void(std::optional<pf::Data>)> completion) {
            ServerLinks::getRemoteIconImageData(name, version, std::move(executor), std::move(completion));
        };
        return ModuleHolderViewController::create(std::move(delegate), handler, std::move(fetchArt),
                                                  std::move(fetchIcon));
    };
    f.motionPointer = [](std::weak_ptr<MotionPointerHost> host, HubSurfaceFactories::Handler handler) {
        return TrevlinViewController::create(std::move(host), std::move(handler));
    };
    f.fileBrowser = [](std::weak_ptr<FileBrowserHost> host, HubSurfaceFactories::Handler handler) {
        return FileBrowserViewController::create(std::move(host), handler);
    };
    f.tablet = [](std::weak_ptr<TabletHost> host, HubSurfaceFactories::Handler handler) {
        return TabletViewController::create(std::move(host), handler);
    };
    f.volume = [](std::weak_ptr<VolumeHost> host, HubSurfaceFactories::Handler handler) {
        return HardwareVolumeControls::create(std::move(host), handler);
    };
    f.preferences = [](std::weak_ptr<PreferencesHost> host, HubSurfaceFactories::Handler handler,
                       std::shared_ptr<Client> client) {
        // The tabs come first because the screen's constructor takes them as one finished set.
        // Only the server tab is handed the client here.
        PreferencesViewController::Tabs tabs;
        tabs.server = std::make_shared<ServerSettingsViewController>();
        tabs.server->setClient(client);
        tabs.options = OptionsViewController::create();
        tabs.support = SupportViewController::create();
        auto preferences = std::make_shared<PreferencesViewController>(std::move(tabs));
        // Host and handler are not constructor arguments, so they are set before the screen is
        // returned; the hub receives it fully wired.
        preferences->setDelegate(std::move(host));
        preferences->setProtocolHandler(handler);
        return preferences;
    };
    f.batteryGauge = [] { return BatteryBarViewController::create(); };
    f.news = [](std::weak_ptr<NewsHost> host, const std::string& url) {
        auto news = NewsViewController::create();
        // The delegate goes in before the address, so a host is in place by the time the screen
        // knows what to show.
        news->setDelegate(std::move(host));
        news->setURL(url);
        return news;
    };
    return f;
}

} // namespace trevlin
