#pragma once
// One tab of a tab bar: a title, an image, a tag and an enabled flag. A view controller
// offers one to a tab bar controller (ViewController::tabBarItem()). A plain value held by
// std::shared_ptr; a bar reads it when it is given its items and at each of its layouts.

#include <string>

#include "platform/image/Image.h"

namespace pf {

class TabBarItem final {
public:
    explicit TabBarItem(std::string title = {}, ImagePtr image = nullptr, int tag = 0)
        : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image) { image_ = std::move(image); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    std::string title_;
    ImagePtr image_;
    int tag_ = 0;
    bool enabled_ = true;
};

} // namespace pf
