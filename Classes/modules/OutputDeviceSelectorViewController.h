#pragma once
// The picker of the computer's audio and video outputs, opened when the server answers the
// media remote's output key with its device list. One row per device (name, with a screen
// icon for video devices and a speaker icon for the others); choosing a row hands the
// device to the delegate (the module holder), which sends it and closes the picker; Cancel
// only closes it. A device item with fewer than its three texts (name, source, type) can
// be neither shown nor chosen: it is left out.
//
// Presented modally by the module holder, which owns it while open and is held weakly.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace trevlin {

class OutputDeviceSelectorDelegate {
public:
    virtual ~OutputDeviceSelectorDelegate() = default;
    virtual void closeOutputDeviceSelector() = 0;
    virtual void selectOutputDeviceByName(const std::string& name, const std::string& source,
                                          const std::string& type) = 0;
};

class OutputDeviceSelectorViewController final : public pf::ViewController,
                                                 public pf::TableViewDataSource,
                                                 public pf::TableViewDelegate {
    struct Key {};

public:
    static constexpr const char* kVideoIcon = "outputVideoIcon.png";
    static constexpr const char* kSpeakerIcon = "outputSpeakerIcon.png";
    static constexpr const char* kCellIdentifier = "UITableViewCell";
    static constexpr const char* kCancelLabel = "Cancel";

    static std::shared_ptr<OutputDeviceSelectorViewController> create();
    explicit OutputDeviceSelectorViewController(Key) {}

    void setDelegate(std::weak_ptr<OutputDeviceSelectorDelegate> delegate) { delegate_ = std::move(delegate); }
    void setDevices(const std::vector<std::vector<std::string>>& devices);
    void cancel();

    const std::shared_ptr<pf::TableView>& tableView() const { return tableView_; }
    // The picture named for the device in that row (the cell's image view carries the name
    // as its accessibility label).
    static const char* iconNameForType(const std::string& type);

    void loadView() override;

    // --- pf::TableViewDataSource / pf::TableViewDelegate
    int tableViewNumberOfRowsInSection(pf::TableView&, int section) override;
    std::shared_ptr<pf::TableViewCell> tableViewCellForRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(pf::TableView&, pf::IndexPath path) override;

private:
    struct Device {
        std::string name;
        std::string source;
        std::string type;
    };

    std::weak_ptr<OutputDeviceSelectorDelegate> delegate_;
    std::vector<Device> devices_;
    std::shared_ptr<pf::TableView> tableView_;
    std::shared_ptr<pf::Button> cancelButton_;
};

} // namespace trevlin
