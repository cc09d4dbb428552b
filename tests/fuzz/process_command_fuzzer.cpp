// libFuzzer entry for CorvaneProtocolHandler::processCommand(): the input is a run of
// inbound records separated by 0x04, handed to one long-lived handler wired to a real Client
// (never connected to anything) and to delegates for all six roles, so that a record can
// build on state an earlier one left (a login, a mode, an album waiting for its artwork).
// After each input the alerts it opened are dismissed, a manual clock moves past every
// pending retry, and the stores and the temporary files are emptied, so that inputs stay
// independent of each other in cost. Runs in a private home under $TMPDIR.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "tests/fuzz/PrivateHome.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"

namespace {

using namespace trevlin;

class SilentAlerts final : public AlertPresenter {
public:
    AlertId present(const AlertRequest&, Answer) override { return ++last_; }
    void dismiss(AlertId) override {}

private:
    AlertId last_ = 0;
};

class Module final : public ModuleDelegate {
public:
    void setCustomMediaKeys(const std::vector<std::string>&) override {}
};

class Launcher final : public AppLauncherDelegate {
public:
    void startLoading() override {}
    void gotAppIcon(const pf::ImagePtr&, const std::string&, const std::string&, int) override {}
};

// Every role with its default bodies, which is what a screen that ignores a call does.
class Main final : public ProtocolHandlerDelegate {};
class Media final : public MediaViewDelegate {};
class Presentation final : public PresentationDelegate {
public:
    void notifyPresentationSlideChange(int, int, const std::optional<std::string>&) override {}
    void gotPresentationSlideList() override {}
};
class Files final : public FileBrowserDelegate {};

void clearStore(pf::UserDefaults store) {
    for (const auto& entry : store.dictionaryRepresentation()) store.removeObjectForKey(entry.first);
}

struct Harness {
    Harness() {
        fuzz::usePrivateHome("process-command-fuzzer");

        Client::Environment env;
        env.deviceIdentity = [] { return Client::DeviceIdentity{"00000000-0000-4000-8000-000000000000", "Fuzz", "17.0"}; };
        env.alertPresenter = std::make_shared<SilentAlerts>();
        env.localWiFiReachable = [] { return true; };
        client = Client::create(std::move(env));
        handler = std::make_shared<CorvaneProtocolHandler>();
        client->setProtocolHandler(handler);
        handler->setClient(client);
        handler->setDelegate(main);
        handler->setModuleDelegate(module);
        handler->setMediaViewDelegate(media);
        handler->setPresentationDelegate(presentation);
        handler->setAppLauncherDelegate(launcher);
        handler->setFileBrowserDelegate(files);
    }

    void run(std::string_view input) {
        for (std::size_t start = 0; start <= input.size();) {
            std::size_t end = input.find(RecordFormat::kRecordEnd, start);
            if (end == std::string_view::npos) end = input.size();
            handler->processCommand(std::string(input.substr(start, end - start)));
            start = end + 1;
        }
        const auto shown = pf::Application::shared().visibleAlerts();
        for (const auto& alert : shown) alert->dismissWithClickedButtonIndex(-1, false);
        clock.advance(5);
        while (pf::RunLoop::main().runOnce()) {
        }
        clearStore(pf::UserDefaults::standardUserDefaults());
        clearStore(pf::UserDefaults(pf::UserDefaults::kAppGroupSuiteName));
        client->clearTempFiles();
        client->initTempFileDir();
    }

    pf::ManualClock clock;
    std::shared_ptr<Client> client;
    std::shared_ptr<CorvaneProtocolHandler> handler;
    std::shared_ptr<Main> main = std::make_shared<Main>();
    std::shared_ptr<Module> module = std::make_shared<Module>();
    std::shared_ptr<Media> media = std::make_shared<Media>();
    std::shared_ptr<Presentation> presentation = std::make_shared<Presentation>();
    std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
    std::shared_ptr<Files> files = std::make_shared<Files>();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept for the whole run: one handler sees every input, as in the app.
    static Harness* const harness = new Harness();
    harness->run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
