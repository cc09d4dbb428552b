#pragma once
// The press-to-connect screen: while the pen's tip holds the target it enables the SDK when
// needed and runs discovery, telling its delegate when an attempt begins and ends; its label
// follows the connection status ("Quill Connected" for 3 s once connected). Embedded in the
// connected and disconnected screens. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "quill/QuillPressToConnectView.h"
#include "quill/QuillViewController.h"

namespace quill {

class QuillPressToConnectViewController;

class QuillPressToConnectViewControllerDelegate {
public:
    virtual ~QuillPressToConnectViewControllerDelegate() = default;
    virtual void pressToConnectControllerDidBeginConnectionAttempt(QuillPressToConnectViewController&) {}
    virtual void pressToConnectControllerDidEndConnectionAttempt(QuillPressToConnectViewController&) {}
};

inline constexpr const char* kQuillConnectedText = "Quill Connected";
inline constexpr const char* kQuillConnectingText = "Connecting...";

class QuillPressToConnectViewController final : public QuillViewController {
public:
    static constexpr double kConnectedTextDuration = 3.0;
    static constexpr double kMinimumWidthForLabel = 260;
    static constexpr double kLabelWidth = 153;
    static constexpr double kTargetToLabelSpace = 15;
    static constexpr double kTargetSide = 110;

    ~QuillPressToConnectViewController() override;

    // The instruction for a connection status; empty for an unknown one.
    static std::string instructionTextForStatus(std::uint32_t status);

    void loadView() override;
    void viewDidLoad() override;
    void updateViewWithAppearanceSettings() override;

    std::shared_ptr<QuillPressToConnectViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QuillPressToConnectViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<QuillPressToConnectView>& pressToConnectView() const { return pressToConnectView_; }
    const std::shared_ptr<pf::Label>& connectionInstructionLabel() const { return connectionInstructionLabel_; }
    double targetToLabelHorizontalSpace() const { return targetToLabelHorizontalSpace_; }
    double labelWidth() const { return labelWidth_; }

    void pressToConnectViewPressed();
    void pressToConnectViewReleased();
    void updateViewWithConnectionStatus(std::uint32_t status, bool sdkEnabled, bool animated);

private:
    void showConnectedText();
    void viewDidLayoutSubviews();
    void updateLabelVisibility();
    void tellDelegateAttemptEnded();

    std::weak_ptr<QuillPressToConnectViewControllerDelegate> delegate_;
    std::shared_ptr<QuillPressToConnectView> pressToConnectView_;
    std::shared_ptr<pf::Label> connectionInstructionLabel_;
    double targetToLabelHorizontalSpace_ = kTargetToLabelSpace;
    double labelWidth_ = kLabelWidth;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
};

}  // namespace quill
