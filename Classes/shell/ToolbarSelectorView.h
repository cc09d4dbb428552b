#pragma once
// The segmented row of image buttons at the right of the keyboard toolbar that picks the
// keyboard surface. One button is selected at a time; a tap selects it and reports its index
// through the selection callback. Hidden buttons take no room. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace pf {
class Image;
}

namespace trevlin {

class ToolbarSelectorView final : public pf::View {
public:
    static constexpr double kKeyWidth = 33;
    static constexpr double kKeyWidthHorizontal = 45;
    static constexpr double kKeyHeight = 33;

    // One button per (image name, accessibility label).
    void setButtons(const std::vector<std::pair<std::string, std::string>>& images);
    void setOnSelect(std::function<void(int index)> onSelect) { onSelect_ = std::move(onSelect); }
    void setHorizontal(bool horizontal);
    void layoutView();

    void setButtonSelected(bool selected, int index);
    void setButtonHidden(bool hidden, int index);
    bool isButtonHidden(int index) const;
    // The first selected button's index; the number of buttons when none is.
    int getSelectedButtonIndex() const;
    const std::vector<std::shared_ptr<pf::Button>>& buttons() const { return buttons_; }

private:
    void didTapButton(int index);

    std::vector<std::shared_ptr<pf::Button>> buttons_;
    std::function<void(int)> onSelect_;
    bool horizontal_ = false;
};

} // namespace trevlin
