#pragma once
// What every settings screen carries and hands on to the next: the three switches, the
// facade, the colours and the press-to-connect font (the screens' model elements). Both
// screen bases mix this in; a host sets the appearance once on the first screen and each
// segue or replacement copies it along. Setters of what shows re-apply the appearance once
// the screen's view is loaded. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/ViewController.h"
#include "platform/values/Color.h"

namespace quill {

class QuillStylusManager;

struct QuillStoryboardSegue {
    std::string identifier;
    std::shared_ptr<pf::ViewController> source;
    std::shared_ptr<pf::ViewController> destination;
};

class QuillModelController {
public:
    virtual ~QuillModelController() = default;

    // The three switches, the facade, the colours, the font and the preferred content size.
    void copyModelElementsFromController(QuillModelController& other);
    virtual void updateViewWithAppearanceSettings() = 0;
    // The screen this is mixed into.
    virtual pf::ViewController& modelViewController() = 0;
    // Before a segue runs: a destination that carries model elements copies this screen's.
    virtual void prepareForSegue(QuillStoryboardSegue& segue);

    bool showBluetoothAlert() const { return showBluetoothAlert_; }
    void setShowBluetoothAlert(bool show) { showBluetoothAlert_ = show; }
    bool showPalmRejectionSwitch() const { return showPalmRejectionSwitch_; }
    void setShowPalmRejectionSwitch(bool show);
    bool showPressToConnectInstructionalText() const { return showPressToConnectInstructionalText_; }
    void setShowPressToConnectInstructionalText(bool show);

    // The facade's shared instance unless one was given, made on first read.
    std::shared_ptr<QuillStylusManager> stylusManager();
    void setStylusManager(std::shared_ptr<QuillStylusManager> manager) { stylusManager_ = std::move(manager); }

    std::optional<pf::Color> primaryColor() const { return primaryColor_; }
    void setPrimaryColor(std::optional<pf::Color> color) { setShown(primaryColor_, color); }
    std::optional<pf::Color> secondaryColor() const { return secondaryColor_; }
    void setSecondaryColor(std::optional<pf::Color> color) { setShown(secondaryColor_, color); }
    std::optional<pf::Color> tableViewCellBackgroundColor() const { return tableViewCellBackgroundColor_; }
    void setTableViewCellBackgroundColor(std::optional<pf::Color> color) { setShown(tableViewCellBackgroundColor_, color); }
    std::optional<pf::Color> selectedTableViewCellColor() const { return selectedTableViewCellColor_; }
    void setSelectedTableViewCellColor(std::optional<pf::Color> color) { setShown(selectedTableViewCellColor_, color); }
    std::optional<pf::Color> switchOnStateColor() const { return switchOnStateColor_; }
    void setSwitchOnStateColor(std::optional<pf::Color> color) { setShown(switchOnStateColor_, color); }
    std::optional<pf::Color> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<pf::Color> color) { separatorColor_ = color; }
    std::optional<pf::Color> textColor() const { return textColor_; }
    void setTextColor(std::optional<pf::Color> color) { setShown(textColor_, color); }
    std::optional<pf::Color> detailTextColor() const { return detailTextColor_; }
    void setDetailTextColor(std::optional<pf::Color> color) { setShown(detailTextColor_, color); }
    std::optional<pf::Color> headerTextColor() const { return headerTextColor_; }
    void setHeaderTextColor(std::optional<pf::Color> color) { setShown(headerTextColor_, color); }
    std::optional<pf::Font> pressToConnectFont() const { return pressToConnectFont_; }
    void setPressToConnectFont(std::optional<pf::Font> font);

protected:
    // On load: a screen not presented (and so not in a popover either, which this platform
    // lacks) has no close button to offer.
    void removeCloseButtonUnlessPresented();
    // The title strip of the screen's navigation controller takes the primary colour.
    void tintNavigationBar();
    // Closes the settings: the presented navigation stack the screen is in, or the screen.
    void dismissSettings();

private:
    template <class T>
    void setShown(T& field, const T& value) {
        field = value;
        reapplyAppearance();
    }
    void reapplyAppearance();

    bool showBluetoothAlert_ = false;
    bool showPalmRejectionSwitch_ = false;
    bool showPressToConnectInstructionalText_ = false;
    std::shared_ptr<QuillStylusManager> stylusManager_;
    std::optional<pf::Color> primaryColor_;
    std::optional<pf::Color> secondaryColor_;
    std::optional<pf::Color> tableViewCellBackgroundColor_;
    std::optional<pf::Color> selectedTableViewCellColor_;
    std::optional<pf::Color> switchOnStateColor_;
    std::optional<pf::Color> separatorColor_;
    std::optional<pf::Color> textColor_;
    std::optional<pf::Color> detailTextColor_;
    std::optional<pf::Color> headerTextColor_;
    std::optional<pf::Font> pressToConnectFont_;
};

}  // namespace quill
