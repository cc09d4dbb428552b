#pragma once
// The application icon as the kit reports it: PNG bytes, the SHA-1 (lower-case hex) of
// exactly those bytes, the size in pixels and whether it needs no gloss. Immutable.

#include <memory>
#include <string>

#include "platform/values/Data.h"

namespace faultline {

class FLIcon final {
public:
    static constexpr double kMaxSurfaceArea = 152.0 * 152.0;

    FLIcon(pf::Data data, double width, double height, bool prerendered);
    // The picture in `path` decoded and encoded again as PNG; the hash is of the bytes sent,
    // not of the stored file. Null when the file cannot be read, decoded or encoded.
    static std::shared_ptr<const FLIcon> initWithPNGImageAtPath(const std::string& path, double scale,
                                                                 bool prerendered);

    const pf::Data& data() const { return data_; }
    const std::string& dataHash() const { return dataHash_; }
    double width() const { return width_; }
    double height() const { return height_; }
    bool prerendered() const { return prerendered_; }
    double surfaceArea() const { return width_ * height_; }
    bool isWithinMaxSurfaceArea() const { return surfaceArea() <= kMaxSurfaceArea; }

private:
    pf::Data data_;
    std::string dataHash_;
    double width_;
    double height_;
    bool prerendered_;
};

} // namespace faultline
