#include "Classes/connection/ListRecord.h"

#include <cstring>

namespace trevlin {

ListRecord::ListRecord(std::string_view bytes) : size_(bytes.size()) {
    // The count of shares and the bytes in one block, not zero-filled before the copy.
    auto copy = std::make_shared_for_overwrite<char[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    bytes_ = std::move(copy);
}

} // namespace trevlin
