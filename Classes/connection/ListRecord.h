#pragma once
// The bytes of one list a server sent, copied once and never changed after: the entries read
// from the list keep views into them and a share of them, so a list of thousands costs one
// copy of its bytes in one allocation, and freeing it is one free when the last share goes.
// Copies share the bytes; the count of shares is atomic, so any thread may hold and read them.

#include <cstddef>
#include <memory>
#include <string_view>

namespace trevlin {

class ListRecord final {
public:
    ListRecord() = default;
    // A copy of `bytes`.
    explicit ListRecord(std::string_view bytes);

    std::string_view text() const { return {bytes_.get(), size_}; }
    // Whether `view` lies within the bytes.
    bool holds(std::string_view view) const {
        return bytes_ && view.data() >= bytes_.get() && view.data() + view.size() <= bytes_.get() + size_;
    }

private:
    std::shared_ptr<const char[]> bytes_;
    std::size_t size_ = 0;
};

} // namespace trevlin
