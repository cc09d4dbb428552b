/*
 * Loads an image file and keeps it as PNG bytes with their SHA-1 hash and pixel size, or gives
 * null if reading, decoding or encoding fails.
 */
#include "Faultline/FLIcon.h"

#include "platform/image/Image.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Crypto.h"

namespace faultline {

// The hash reads the member data_, as the parameter is already moved from, so data_ must be
// declared before dataHash_.
FLIcon::FLIcon(pf::Data data, double width, double height, bool prerendered)
    : data_(std::move(data)),
      dataHash_(pf::hexDigest(pf::DigestAlgorithm::SHA1, data_)),
      width_(width),
      height_(height),
      prerendered_(prerendered) {}

std::shared_ptr<const FLIcon> FLIcon::initWithPNGImageAtPath(const std::string& path, double scale, bool prerendered) {
    const auto bytes = pf::FileUtil::readFile(path);
    if (!bytes) return nullptr;
    const auto image = pf::Image::fromData(*bytes, scale);
    if (!image) return nullptr;
    pf::Data png = image->pngData();
    if (png.empty()) return nullptr;
    return std::make_shared<const FLIcon>(std::move(png), image->pixelWidth(), image->pixelHeight(), prerendered);
}

} // namespace faultline
