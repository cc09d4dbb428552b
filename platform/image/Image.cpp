/*
 * Makes pictures from raw pixels, encoded bytes or resource files, and derives new pictures from
 * existing ones. Encoded bytes pass through ImageCodec and then create(), which does the checking
 * that the constructor leaves out. Stitching, scaling and darkening draw into a temporary Bitmap
 * and copy the result out, so the source pictures are not altered. Resource lookups share one
 * table of directory listings behind a mutex. The factories answer unusable input with null, so
 * callers must test what they get.
 */
#include "platform/image/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/image/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace pf {
namespace {

// Empty when the link to the running binary cannot be read.
std::filesystem::path executableDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// A std::string may hold a NUL, but the system's file calls stop at it, so the name checked and
// the file opened would differ.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The resources do not change while the program runs, and a start asks for some eighty
// names, most of them absent: one listing of each directory answers every miss.
bool isResourceFile(const std::string& dir, const std::string& fileName) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unordered_set<std::string>> listings;
    std::lock_guard lock(mutex);
    auto [listing, added] = listings.try_emplace(dir);
    // Only the first question about a directory reads it. An unreadable directory leaves an empty
    // or partial listing, which is kept as well, so files added later are not seen. The key is the
    // directory, so a changed resources path gets a listing of its own.
    if (added) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            listing->second.insert(it->path().filename().string());
    }
    return listing->second.contains(fileName);
}

} // namespace

Image::Image(Key, int pixelWidth, int pixelHeight, double scale, std::vector<std::uint8_t> rgba)
    : width_(pixelWidth), height_(pixelHeight), scale_(scale), rgba_(std::move(rgba)) {}

ImagePtr Image::create(int pixelWidth, int pixelHeight, double scale, std::vector<std::uint8_t> rgba) {
    // Written as !(scale > 0) so that NaN is refused too. The sides are checked before they are
    // multiplied, and the product is taken in size_t: at most 8192 × 8192 × 4 bytes.
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxDimension || pixelHeight > kMaxDimension ||
        !(scale > 0) || !std::isfinite(scale) ||
        rgba.size() != static_cast<std::size_t>(pixelWidth) * pixelHeight * 4) {
        return nullptr;
    }
    return std::make_shared<const Image>(Key{}, pixelWidth, pixelHeight, scale, std::move(rgba));
}

ImagePtr Image::fromData(const Data& bytes, double scale, int maxPixelSide) {
    std::string error;
    // The caller may lower the limit but not raise it above kMaxDimension, or create() would
    // refuse the picture after the whole cost of decoding it.
    auto pixels = ImageCodec::decode(bytes, std::min(maxPixelSide, kMaxDimension), error);
    if (!pixels) {
        logf(LogLevel::Warning, "Image: cannot decode %zu bytes: %s", bytes.size(), error.c_str());
        return nullptr;
    }
    return create(pixels->width, pixels->height, scale, std::move(pixels->rgba));
}

bool Image::isImageData(const Data& bytes, int maxPixelSide) {
    std::string error;
    return ImageCodec::decode(bytes, std::min(maxPixelSide, kMaxDimension), error).has_value();
}

std::optional<Size> Image::pixelSizeOf(const Data& bytes) {
    std::string error;
    const auto size = ImageCodec::readSize(bytes, error);
    // The header's sides are checked from below only; no upper limit applies here, so a size
    // returned does not mean that fromData() will accept the picture.
    if (!size || size->first < 1 || size->second < 1) return std::nullopt;
    return Size{static_cast<double>(size->first), static_cast<double>(size->second)};
}

std::filesystem::path Image::resourcesDirectory() {
    // Read on each call, unlike the installed path below, so a change of the variable takes effect
    // at the next lookup.
    if (const char* env = std::getenv("TREVLIN_RESOURCES"); env && *env) return env;
    // The program does not move while it runs: looked up once, not for every image.
    static const std::filesystem::path installed = [] {
        const auto beside = executableDirectory() / ".." / "resources";
        std::error_code ec;
        return std::filesystem::is_directory(beside, ec) ? beside.lexically_normal()
                                                         : std::filesystem::path(TREVLIN_SOURCE_RESOURCES_DIR);
    }();
    return installed;
}

ImagePtr Image::named(const std::string& name, double screenScale) {
    // Names come from the app's own code, but a path must never reach outside resources/.
    if (!isPlainFileName(name)) {
        logf(LogLevel::Warning, "Image: refusing resource name \"%s\"", name.c_str());
        return nullptr;
    }
    const std::filesystem::path file(name);
    const std::string stem = file.has_extension() ? file.stem().string() : name;
    const std::string extension = file.has_extension() ? file.extension().string() : ".png";
    const std::string dir = resourcesDirectory().string() + '/';
    // Like the original platform, prefer the variant drawn for the screen's scale.
    for (int s = static_cast<int>(std::floor(screenScale)); s >= 1; --s) {
        const std::string fileName = s == 1 ? stem + extension : stem + "@" + std::to_string(s) + "x" + extension;
        if (!isResourceFile(dir, fileName)) continue;
        // A file that cannot be read falls through to the next smaller variant, but one that is
        // read and does not decode ends the search with null. The variant's own number becomes the
        // image's scale, so its size in points stays that of the plain file.
        if (auto bytes = FileUtil::readFile(dir + fileName)) return fromData(*bytes, s);
    }
    return nullptr;
}

ImagePtr Image::stitch(Size size, const ImagePtr& left, const ImagePtr& middle, const ImagePtr& right,
                       double scale) {
    auto bitmap = Bitmap::create(size, scale);
    if (!bitmap) return nullptr;
    const double leftWidth = left ? left->size().width : 0;
    const double rightWidth = right ? right->size().width : 0;
    if (left) bitmap->drawImage(*left, Rect(0, 0, leftWidth, size.height));
    // The middle takes what the ends leave: with a size 100 wide, a left of 10 and a right of 20,
    // it starts at 10 and is 70 wide. A null end counts as zero width, so the middle reaches that
    // edge.
    if (middle) bitmap->drawImage(*middle, Rect(leftWidth, 0, size.width - leftWidth - rightWidth, size.height));
    if (right) bitmap->drawImage(*right, Rect(size.width - rightWidth, 0, rightWidth, size.height));
    return bitmap->makeImage();
}

Pixel Image::pixelAt(int x, int y) const {
    // Four bytes per pixel, row after row: in a picture 10 wide, (3, 2) starts at byte (2 × 10 +
    // 3) × 4 = 92.
    const std::uint8_t* p = &rgba_.at((static_cast<std::size_t>(y) * width_ + x) * 4);
    return {p[0], p[1], p[2], p[3]};
}

Data Image::pngData() const {
    std::string error;
    Data out = ImageCodec::encodePng(width_, height_, rgba_, error);
    if (out.empty()) logf(LogLevel::Error, "Image: PNG encoding failed: %s", error.c_str());
    return out;
}

Data Image::jpegData(double quality) const {
    // 0.85 becomes 85; anything that rounds to 0 is raised to 1, the lowest quality the encoder
    // takes.
    const int q = std::max(1, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    std::string error;
    Data out = ImageCodec::encodeJpeg(width_, height_, rgba_, q, error);
    if (out.empty()) logf(LogLevel::Error, "Image: JPEG encoding failed: %s", error.c_str());
    return out;
}

ImagePtr Image::scaledTo(Size target) const {
    // At scale 1 points and pixels are the same, so the rounded target is the pixel size. A side
    // below 0.5 rounds to 0 and gives null.
    auto bitmap = Bitmap::create({std::round(target.width), std::round(target.height)}, 1.0);
    if (!bitmap) return nullptr;
    bitmap->drawImage(*this, Rect({0, 0}, bitmap->size()));
    return bitmap->makeImage();
}

ImagePtr Image::fittedWithin(const ImagePtr& image, int maxPixelSide) {
    if (!image || maxPixelSide < 1) return nullptr;
    const int longest = std::max(image->width_, image->height_);
    if (longest <= maxPixelSide) return image;
    const double factor = double(maxPixelSide) / longest;
    // 4000 × 3000 within 1000 has the factor 0.25 and becomes 1000 × 750. In a very thin picture
    // the short side could round to 0, which no image may have, hence the floor of 1.
    const auto side = [factor](int pixels) { return std::max(1.0, std::round(pixels * factor)); };
    auto reduced = image->scaledTo({side(image->width_), side(image->height_)});
    if (!reduced || image->scale_ == 1.0) return reduced;
    // scaledTo() answers at scale 1, so the pixels are copied into an image with the source's
    // scale. Having fewer pixels at the same scale, it is also smaller in points.
    return create(reduced->width_, reduced->height_, image->scale_, reduced->rgba_);
}

ImagePtr Image::darkened(double level, double screenScale) const {
    auto bitmap = Bitmap::create(size(), screenScale > 1 ? screenScale : 1.0);
    if (!bitmap) return nullptr;
    const Rect bounds({0, 0}, size());
    bitmap->drawImage(*this, bounds);
    // The clip must come after the picture is drawn: set earlier, it would weaken the picture by
    // its own alpha a second time. Now it limits only the black: at level 0.4 an opaque white
    // pixel goes from 255 to about 153, while a fully transparent one takes nothing.
    bitmap->clipToMask(*this, bounds);
    bitmap->fillRect(bounds, Color::black().withAlpha(level));
    return bitmap->makeImage();
}

} // namespace pf
