#pragma once
// The pop-up menu of a dock icon: one row per item, a highlight that follows the finger,
// and a pointer at the bottom aimed at the icon (centred, or at one end when the menu is
// pushed against an edge of the dock). The dock feeds it the finger's position and reads the
// selection when the finger lifts. Takes no touches itself. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace trevlin {

class AppMenuView final : public pf::View {
public:
    static constexpr double kBaseOffsetY = 17;
    static constexpr double kBaseOffsetX = 13;
    static constexpr double kItemHeight = 30;
    static constexpr double kItemTop = 14;
    static constexpr double kAlpha = 0.9;
    static constexpr int kNoSelection = -1;

    explicit AppMenuView(pf::Rect frame);

    void setMenuItems(const std::vector<std::string>& items);
    const std::vector<std::shared_ptr<pf::Label>>& menuItems() const { return menuItems_; }
    // Places the menu with its pointer at (x, y + kBaseOffsetY); at an edge the pointer moves
    // to the left or right end and the menu kBaseOffsetX further that way.
    void setLocationAboveX(double x, double y, bool isEdge, bool isLeftSide);
    // The width without the pointer's side margins.
    double getRealWidth() const { return bounds().width() - 2 * kBaseOffsetX; }
    int getSelectedIndex() const { return selectedIndex_; }
    // The item under `point` (menu coordinates) becomes the selection; none when none is.
    void dispatchTouchEvent(pf::Point point);
    // Flashes the highlight before the menu goes.
    void dispatchTouchEndEvent();
    void setAppMenuType(int type) { appMenuType_ = type; }
    int getAppMenuType() const { return appMenuType_; }
    const std::shared_ptr<pf::ImageView>& selectedImage() const { return selectedImage_; }

private:
    std::shared_ptr<pf::ImageView> topImage_;
    std::shared_ptr<pf::ImageView> middleImage_;
    std::shared_ptr<pf::ImageView> bottomImage_;
    std::shared_ptr<pf::ImageView> selectedImage_;
    std::vector<std::shared_ptr<pf::ImageView>> dividerImages_;
    std::vector<std::shared_ptr<pf::Label>> menuItems_;
    int selectedIndex_ = kNoSelection;
    int appMenuType_ = 0;
};

} // namespace trevlin
