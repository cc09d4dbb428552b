#pragma once
// The screen while no pen is connected: the press-to-connect target, help and done. Once a
// pen connects, and only while it is the top of its navigation stack, it hands its place to
// the connected screen. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "quill/QuillPressToConnectViewController.h"
#include "quill/QuillViewController.h"

namespace quill {

class QuillDisconnectedViewController final : public QuillViewController {
public:
    static constexpr double kSwitchDelay = 0.3;

    ~QuillDisconnectedViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateViewWithAppearanceSettings() override;
    void prepareForSegue(QuillStoryboardSegue& segue) override;

    void updateViewWithConnectionStatus(std::uint32_t status);
    void doneTapped();
    void helpTapped();

    const std::shared_ptr<pf::Button>& helpButton() const { return helpButton_; }
    const std::shared_ptr<pf::View>& separatorView() const { return separatorView_; }
    const std::shared_ptr<QuillPressToConnectViewController>& pressToConnect() const { return pressToConnect_; }

private:
    void viewDidLayoutSubviews();
    void showConnectedScreen();

    std::shared_ptr<pf::View> pressToConnectContainer_;
    std::shared_ptr<pf::View> separatorView_;
    std::shared_ptr<pf::Button> helpButton_;
    std::shared_ptr<QuillPressToConnectViewController> pressToConnect_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
};

}  // namespace quill
