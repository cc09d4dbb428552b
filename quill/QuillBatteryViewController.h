#pragma once
// Holds the battery gauge and keeps it to the facade's battery level and connection status.
// Main thread only.

#include <memory>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "quill/QuillBatteryView.h"
#include "quill/QuillViewController.h"

namespace quill {

class QuillBatteryViewController final : public QuillViewController {
public:
    ~QuillBatteryViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    const std::shared_ptr<QuillBatteryView>& batteryView() const { return batteryView_; }
    void updateBatteryView();

private:
    std::shared_ptr<QuillBatteryView> batteryView_;
    std::vector<pf::NotificationCenter::ObserverToken> observers_;
};

}  // namespace quill
