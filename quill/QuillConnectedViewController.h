#pragma once
// The settings while a pen is connected: the pen (to its details) and a row per pen button
// (to its shortcut chooser), the writing style and the palm-rejection switch, the
// diagnostics switch, help and the privacy policy, and disconnect; the press-to-connect
// target heads the table. When the pen goes, the disconnected screen takes its place, but
// not while a press-to-connect attempt is running. Main thread only.

#include <memory>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "quill/QuillPressToConnectViewController.h"
#include "quill/QuillShortcutButtonsTableViewController.h"
#include "quill/QuillTableViewController.h"

namespace quill {

inline constexpr const char* kQuillPrivacyPolicyURL = "https://www.pellmark.net/privacy-policy/#sdk";

class QuillConnectedViewController final : public QuillTableViewController,
                                           public QuillPressToConnectViewControllerDelegate {
public:
    enum Section { PenSection = 0, PalmRejectionSection, DiagnosticsSection, HelpSection, DisconnectSection, SectionCount };
    static constexpr double kHeaderHeight = 33;
    static constexpr double kTopInset = kHeaderHeight - 18;

    QuillConnectedViewController();
    ~QuillConnectedViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(QuillStoryboardSegue& segue) override;
    void applyColorSchemeToCell(pf::TableViewCell& cell) override;

    int numberOfSectionsInTableView(pf::TableView&) override { return SectionCount; }
    int tableViewNumberOfRowsInSection(pf::TableView& table, int section) override;
    std::string tableViewTitleForHeaderInSection(pf::TableView& table, int section) override;
    double tableViewHeightForHeaderInSection(pf::TableView& table, int section) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

    void pressToConnectControllerDidBeginConnectionAttempt(QuillPressToConnectViewController&) override;
    void pressToConnectControllerDidEndConnectionAttempt(QuillPressToConnectViewController&) override;
    bool connectionAttemptInProgress() const { return attemptInProgress_; }

    void updateViewWithConnectionStatus(std::uint32_t status);
    void palmRejectionSwitchChanged();
    void diagnosticsSwitchChanged();
    void disconnectTapped();
    void helpTapped();
    void cancelTapped();
    void privacyPolicyTapped();
    void cancelButton(pf::BarButtonItem& item);

    const std::shared_ptr<pf::Switch>& palmRejectionSwitch() const { return palmRejectionSwitch_; }
    const std::shared_ptr<pf::Switch>& diagnosticsSwitch() const { return diagnosticsSwitch_; }
    std::shared_ptr<pf::Label> penLabel() const;
    std::shared_ptr<pf::Label> shortcutALabel() const;
    std::shared_ptr<pf::Label> shortcutBLabel() const;
    std::shared_ptr<pf::Label> writingStyleLabel() const;
    std::shared_ptr<pf::Label> helpLabel() const;
    std::shared_ptr<pf::Label> disconnectLabel() const;
    const std::shared_ptr<QuillPressToConnectViewController>& pressToConnectHeader() const { return pressToConnect_; }

protected:
    std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView& table, pf::IndexPath path) override;

private:
    std::shared_ptr<pf::TableViewCell> staticCell(pf::IndexPath path) const;
    void showDisconnectedScreen();

    // The storyboard's static cells, by section and row.
    std::vector<std::vector<std::shared_ptr<pf::TableViewCell>>> cells_;
    std::shared_ptr<pf::Switch> palmRejectionSwitch_;
    std::shared_ptr<pf::Switch> diagnosticsSwitch_;
    std::shared_ptr<QuillPressToConnectViewController> pressToConnect_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
    bool attemptInProgress_ = false;
};

}  // namespace quill
