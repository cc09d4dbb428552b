#pragma once
// The payload of one received frame. A value; the bytes are the frame's own copy.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/values/Data.h"

namespace trevlin {

class LKData final {
public:
    explicit LKData(pf::Data bytes) : bytes_(std::move(bytes)) {}

    const pf::Data& dispatchData() const { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t length() const { return bytes_.size(); }
    // "<LKData: %p (%zu bytes)>"
    std::string description() const;

private:
    pf::Data bytes_;
};

} // namespace trevlin
