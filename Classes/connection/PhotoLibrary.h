#pragma once
// The phone's photo library: pictures the user chose to keep, one PNG file each in the
// home's Pictures folder under a fresh unique name. Encoding and writing happen off the main
// thread; the completion (when given) comes back on the main run loop with the file's path,
// or nothing when it could not be written (logged).

#include <functional>
#include <optional>
#include <string>

#include "platform/image/Image.h"

namespace trevlin {

class PhotoLibrary final {
public:
    using Completion = std::function<void(std::optional<std::string> path)>;

    static std::string directory();
    static void saveImage(pf::ImagePtr image, Completion completion = {});
};

} // namespace trevlin
