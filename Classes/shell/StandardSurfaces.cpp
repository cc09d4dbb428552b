#include "Classes/shell/StandardSurfaces.h"

#include "Classes/modules/FunctionKeysViewController.h"
#include "Classes/modules/ModuleHolderViewController.h"
#include "Classes/shell/BatteryBarViewController.h"
#include "Classes/shell/HiddenFieldTyping.h"
#include "Classes/shell/KeyboardExtrasView.h"
#include "Classes/shell/MainViewController.h"
#include "Classes/shell/NewsViewController.h"
#include "Classes/shell/NumberPadViewController.h"
#include "Classes/shell/ServerLinks.h"
#include "Classes/shell/TrevlinViewController.h"
#include "platform/ui/Screen.h"

namespace trevlin {

HubSurfaceFactories standardSurfaces() {
    HubSurfaceFactories f;
    f.keyboardToolbar = [](std::weak_ptr<KeyboardToolbarHost> host) -> std::shared_ptr<KeyboardToolbar> {
        auto bar = KeyboardExtrasView::create(
            {0, 0, pf::Screen::main().bounds().width(), MainViewController::kToolbarHeight});
        bar->setDelegate(std::move(host));
        return bar;
    };
    f.typing = [](std::shared_ptr<pf::TextField> field, std::shared_ptr<pf::Label> label,
                  HubSurfaceFactories::Handler handler, std::weak_ptr<TypingHost> host) {
        return HiddenFieldTyping::create(std::move(field), std::move(label), std::move(handler), std::move(host));
    };
    f.numberPad = [](std::weak_ptr<KeyBarDelegate> delegate, HubSurfaceFactories::Handler) {
        return NumberPadViewController::create(std::move(delegate));
    };
    f.functionKeys = [](std::weak_ptr<KeyBarDelegate> delegate, HubSurfaceFactories::Handler) {
        return FunctionKeysViewController::create(std::move(delegate));
    };
    f.moduleHolder = [](std::weak_ptr<ModuleHolderDelegate> delegate, HubSurfaceFactories::Handler handler) {
        AlbumArtFetch fetchArt = [](const std::string& artist, const std::string& track, const std::string& album,
                                    pf::Executor executor, std::function<void(std::optional<pf::Data>)> completion) {
            ServerLinks::getRemoteAlbumImageData(artist, track, album, std::move(executor), std::move(completion));
        };
        return ModuleHolderViewController::create(std::move(delegate), handler, std::move(fetchArt));
    };
    f.motionPointer = [](std::weak_ptr<MotionPointerHost> host, HubSurfaceFactories::Handler handler) {
        return TrevlinViewController::create(std::move(host), std::move(handler));
    };
    f.batteryGauge = [] { return BatteryBarViewController::create(); };
    f.news = [](std::weak_ptr<NewsHost> host, const std::string& url) {
        auto news = NewsViewController::create();
        news->setDelegate(std::move(host));
        news->setURL(url);
        return news;
    };
    return f;
}

} // namespace trevlin
