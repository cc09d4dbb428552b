#pragma once
// The settings screens' storyboard "QuillSettings", built in code: its scenes by identifier,
// its segues (push, modal presentation or embedding, each prepared by the source screen
// first), the defaults every screen made through it gets, and the pictures of the SDK's
// resource bundle "QuillTouchSDK.bundle". Main thread only.

#include <memory>
#include <string>

#include "platform/device/Bundle.h"
#include "platform/image/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace quill {

class QuillStylusManager;

inline constexpr const char* kQuillSettingsStoryboardName = "QuillSettings";
inline constexpr const char* kQuillResourceBundleName = "QuillTouchSDK.bundle";

inline constexpr const char* kQuillConnectionAndSettingsIdentifier = "QuillConnectionAndSettingsViewController";
inline constexpr const char* kQuillConnectedIdentifier = "QuillConnectedViewController";
inline constexpr const char* kQuillDisconnectedIdentifier = "QuillDisconnectedViewController";
inline constexpr const char* kQuillConnectionStatusIdentifier = "QuillConnectionStatusViewController";
inline constexpr const char* kQuillPressToConnectIdentifier = "QuillPressToConnectViewController";
inline constexpr const char* kQuillShortcutButtonsIdentifier = "QuillShortcutButtonsTableViewController";
inline constexpr const char* kQuillWritingStyleIdentifier = "QuillWritingStyleViewController";
inline constexpr const char* kQuillStylusDetailIdentifier = "QuillStylusDetailTableViewController";
inline constexpr const char* kQuillBatteryIdentifier = "QuillBatteryViewController";

inline constexpr const char* kQuillConnectionAndSettingsPopoverSegue = "ConnectionAndSettingsPopoverSegue";
inline constexpr const char* kQuillConnectionAndSettingsModalSegue = "ConnectionAndSettingsModalSegue";
inline constexpr const char* kQuillButtonAShortcutSettingsSegue = "ButtonAShortcutSettingsSegue";
inline constexpr const char* kQuillButtonBShortcutSettingsSegue = "ButtonBShortcutSettingsSegue";
inline constexpr const char* kQuillEmbedPressToConnectHeaderSegue = "EmbedPressToConnectHeaderSegue";
inline constexpr const char* kQuillEmbedPressToConnectSegue = "EmbedPressToConnectSegue";
inline constexpr const char* kQuillStylusDetailSegue = "StylusDetailSegue";
inline constexpr const char* kQuillWritingStyleSegue = "WritingStyleSegue";
inline constexpr const char* kQuillEmbedBatterySegue = "EmbedBatterySegue";
inline constexpr const char* kQuillShortcutEntryCellIdentifier = "ShortcutEntryCell";

class QuillSettingsStoryboard final {
public:
    static constexpr pf::Size kPreferredContentSize{340, 392};
    static constexpr double kPressToConnectFontSize = 17;
    static constexpr const char* kPressToConnectFontName = "Helvetica Neue";

    // A new scene of the storyboard, as designed (no defaults); null for an unknown identifier.
    static std::shared_ptr<pf::ViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);
    // The status button, with the defaults.
    static std::shared_ptr<pf::ViewController> instantiateInitialQuillViewController();
    // "QuillConnectionAndSettingsViewController" stands for the connected screen while
    // `manager` (the shared facade when null) is connected and for the disconnected one
    // otherwise; with the defaults.
    static std::shared_ptr<pf::ViewController> instantiateQuillViewControllerWithIdentifier(
        const std::string& identifier, const std::shared_ptr<QuillStylusManager>& manager = nullptr);
    // All three switches on, "Helvetica Neue" 17, the eight default colours, 340 by 392.
    static void configureDefaultsForViewController(pf::ViewController& controller);

    // Makes the segue's destination, lets `source` prepare it, then pushes it onto the
    // source's navigation stack, presents it, or embeds its view filling `container`
    // (the embedding screen keeps the returned controller). Null for an unknown segue.
    static std::shared_ptr<pf::ViewController> performSegueWithIdentifier(
        const std::string& identifier, const std::shared_ptr<pf::ViewController>& source,
        const std::shared_ptr<pf::View>& container = nullptr);

    // The SDK's resource bundle, beside the app's resources.
    static std::shared_ptr<const pf::Bundle> frameworkBundle();
    // The bundle's "<name>.png", loaded once; null when it has none.
    static pf::ImagePtr imageInQuillTouchSDKNamed(const std::string& name);
};

}  // namespace quill
