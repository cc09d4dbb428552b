/*
 * Builds the settings screens from two tables: one maps identifiers to factories, the other maps
 * segue names to a way of showing and a factory. Creating a screen for the host resolves the
 * combined identifier to a real scene, hands over the manager and then applies the defaults.
 * Performing a segue makes the destination, lets the source prepare it and only then shows it; no
 * defaults are applied on that path, so the source has to pass on what the new screen needs.
 * Pictures come from the resource bundle through a cache that lasts as long as the program.
 */
#include "quill/QuillSettingsStoryboard.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "platform/ui/NavigationController.h"
#include "quill/QuillBatteryViewController.h"
#include "quill/QuillConnectedViewController.h"
#include "quill/QuillConnectionStatusViewController.h"
#include "quill/QuillDisconnectedViewController.h"
#include "quill/QuillPressToConnectViewController.h"
#include "quill/QuillSettingsAppearance.h"
#include "quill/QuillShortcutButtonsTableViewController.h"
#include "quill/QuillStylusDetailTableViewController.h"
#include "quill/QuillStylusManager.h"
#include "quill/QuillWritingStyleViewController.h"

namespace quill {

namespace {

using Scene = std::function<std::shared_ptr<pf::ViewController>()>;

// Wraps a screen type in a factory: nothing is constructed until the factory is called, and each
// call gives a new screen.
template <class T>
Scene scene() {
    return [] { return std::make_shared<T>(); };
}

// The combined connection-and-settings identifier is no key here; it has to be resolved to the
// connected or disconnected scene before the lookup, which otherwise gives null.
const std::map<std::string, Scene>& scenes() {
    static const std::map<std::string, Scene> kScenes = {
        {kQuillConnectionStatusIdentifier, scene<QuillConnectionStatusViewController>()},
        {kQuillConnectedIdentifier, scene<QuillConnectedViewController>()},
        {kQuillDisconnectedIdentifier, scene<QuillDisconnectedViewController>()},
        {kQuillPressToConnectIdentifier, scene<QuillPressToConnectViewController>()},
        {kQuillShortcutButtonsIdentifier, scene<QuillShortcutButtonsTableViewController>()},
        {kQuillWritingStyleIdentifier, scene<QuillWritingStyleViewController>()},
        {kQuillStylusDetailIdentifier, scene<QuillStylusDetailTableViewController>()},
        {kQuillBatteryIdentifier, scene<QuillBatteryViewController>()},
    };
    return kScenes;
}

enum class SegueKind { Push, Present, Embed };

struct Segue {
    SegueKind kind;
    Scene destination;
};

// Nothing here gives the new controller a root screen; the source's prepareForSegue is the chance
// to do so before it is presented.
Scene navigation() {
    return [] { return std::make_shared<pf::NavigationController>(); };
}

// The name is looked up when the segue runs, and at() throws for one without an entry in scenes().
// The lambda keeps only the pointer, so pass a string that lives as long as the program, such as
// the header's constants.
Scene sceneNamed(const char* identifier) {
    return [identifier] { return scenes().at(identifier)(); };
}

// Both button segues lead to the same kind of scene, so the source must tell button A from B by
// the segue's identifier.
const std::map<std::string, Segue>& segues() {
    static const std::map<std::string, Segue> kSegues = {
        {kQuillConnectionAndSettingsPopoverSegue, {SegueKind::Present, navigation()}},
        {kQuillConnectionAndSettingsModalSegue, {SegueKind::Present, navigation()}},
        {kQuillButtonAShortcutSettingsSegue, {SegueKind::Push, sceneNamed(kQuillShortcutButtonsIdentifier)}},
        {kQuillButtonBShortcutSettingsSegue, {SegueKind::Push, sceneNamed(kQuillShortcutButtonsIdentifier)}},
        {kQuillStylusDetailSegue, {SegueKind::Push, sceneNamed(kQuillStylusDetailIdentifier)}},
        {kQuillWritingStyleSegue, {SegueKind::Push, sceneNamed(kQuillWritingStyleIdentifier)}},
        {kQuillEmbedPressToConnectHeaderSegue, {SegueKind::Embed, sceneNamed(kQuillPressToConnectIdentifier)}},
        {kQuillEmbedPressToConnectSegue, {SegueKind::Embed, sceneNamed(kQuillPressToConnectIdentifier)}},
        {kQuillEmbedBatterySegue, {SegueKind::Embed, sceneNamed(kQuillBatteryIdentifier)}},
    };
    return kSegues;
}

}  // namespace

std::shared_ptr<pf::ViewController> QuillSettingsStoryboard::instantiateViewControllerWithIdentifier(
    const std::string& identifier) {
    const auto it = scenes().find(identifier);
    return it == scenes().end() ? nullptr : it->second();
}

std::shared_ptr<pf::ViewController> QuillSettingsStoryboard::instantiateInitialQuillViewController() {
    // The dereference below relies on scenes() keeping an entry for this identifier.
    auto controller = instantiateViewControllerWithIdentifier(kQuillConnectionStatusIdentifier);
    configureDefaultsForViewController(*controller);
    return controller;
}

std::shared_ptr<pf::ViewController> QuillSettingsStoryboard::instantiateQuillViewControllerWithIdentifier(
    const std::string& identifier, const std::shared_ptr<QuillStylusManager>& manager) {
    std::string scene = identifier;
    if (identifier == kQuillConnectionAndSettingsIdentifier) {
        // The status is read once, at creation; a later connection change does not swap the
        // returned screen. The shared facade is only consulted here and is not handed to the
        // screen below.
        const auto facade = manager ? manager : QuillStylusManager::sharedInstance();
        scene = facade->connectionStatus() == QuillConnectionStatusConnected ? kQuillConnectedIdentifier
                                                                             : kQuillDisconnectedIdentifier;
    }
    auto controller = instantiateViewControllerWithIdentifier(scene);
    if (!controller) return nullptr;
    if (manager) {
        if (auto* model = dynamic_cast<QuillModelController*>(controller.get())) model->setStylusManager(manager);
    }
    configureDefaultsForViewController(*controller);
    return controller;
}

void QuillSettingsStoryboard::configureDefaultsForViewController(pf::ViewController& controller) {
    // A controller that is not a QuillModelController gets the content size alone. Existing values
    // are overwritten, so a host's own colours or switches must be set after this call.
    if (auto* model = dynamic_cast<QuillModelController*>(&controller)) {
        model->setShowBluetoothAlert(true);
        model->setShowPalmRejectionSwitch(true);
        model->setShowPressToConnectInstructionalText(true);
        model->setPressToConnectFont(pf::Font::named(kPressToConnectFontName, kPressToConnectFontSize));
        model->setPrimaryColor(quillPrimaryColor());
        model->setSecondaryColor(quillSecondaryColor());
        model->setTableViewCellBackgroundColor(quillTableViewCellBackgroundColor());
        model->setSelectedTableViewCellColor(quillSelectedTableViewCellColor());
        model->setSeparatorColor(quillSeparatorColor());
        model->setTextColor(quillTextColor());
        model->setDetailTextColor(quillDetailTextColor());
        model->setHeaderTextColor(quillHeaderTextColor());
    }
    controller.setPreferredContentSize(kPreferredContentSize);
}

std::shared_ptr<pf::ViewController> QuillSettingsStoryboard::performSegueWithIdentifier(
    const std::string& identifier, const std::shared_ptr<pf::ViewController>& source,
    const std::shared_ptr<pf::View>& container) {
    const auto it = segues().find(identifier);
    if (it == segues().end() || !source) return nullptr;
    // The source sees the destination before it is pushed, presented or asked for its view here,
    // so what it sets is in place when the screen appears.
    QuillStoryboardSegue segue{identifier, source, it->second.destination()};
    if (auto* model = dynamic_cast<QuillModelController*>(source.get())) model->prepareForSegue(segue);
    switch (it->second.kind) {
        case SegueKind::Push:
            // Without a navigation stack nothing is pushed, yet the destination is still returned;
            // the same holds for an embed without a container. A non-null result therefore does
            // not prove the screen is showing.
            if (const auto stack = source->navigationController()) stack->pushViewController(segue.destination, true);
            break;
        case SegueKind::Present:
            source->presentViewController(segue.destination, true);
            break;
        case SegueKind::Embed:
            if (container) {
                const auto view = segue.destination->view();
                // The frame is in the container's own coordinates: a container of 340 by 80 placed
                // at (0, 300) gives (0, 0, 340, 80). The size is taken once, so the container
                // needs its final bounds before the segue.
                view->setFrame({{0, 0}, container->bounds().size});
                container->addSubview(view);
            }
            break;
    }
    return segue.destination;
}

std::shared_ptr<const pf::Bundle> QuillSettingsStoryboard::frameworkBundle() {
    return pf::Bundle::load((pf::Image::resourcesDirectory() / kQuillResourceBundleName).string(), "");
}

pf::ImagePtr QuillSettingsStoryboard::imageInQuillTouchSDKNamed(const std::string& name) {
    static std::map<std::string, pf::ImagePtr> loaded;
    if (const auto it = loaded.find(name); it != loaded.end()) return it->second;
    pf::ImagePtr image;
    if (const auto path = frameworkBundle()->pathForResource(name + ".png")) {
        std::ifstream file(*path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        image = pf::Image::fromData(pf::Data(bytes.begin(), bytes.end()));
    }
    // A miss is stored too, as null, so a missing picture is not searched for again and one added
    // later is not noticed.
    loaded.emplace(name, image);
    return image;
}

}  // namespace quill
