#pragma once
// The hub's view of the function-key bar: a view the hub slides in at its bottom, given the
// server's hot-key names and the toolbar as its accessory. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pf {
class View;
}

namespace trevlin {

class FunctionKeysSurface {
public:
    virtual ~FunctionKeysSurface() = default;

    // Its frame's height is the keyboard height while it is up.
    virtual std::shared_ptr<pf::View> view() = 0;
    virtual void setHotKeyNames(const std::optional<std::vector<std::string>>& names) = 0;
    virtual void setInputAccessory(std::shared_ptr<pf::View> toolbar) = 0;
};

} // namespace trevlin
