#pragma once
// The first fields of an inbound record, as views into it. The widget's clients read only a
// record's first few fields: a server's record of nothing but separators costs them no more
// than those, and nothing is allocated.

#include <array>
#include <cassert>
#include <cstddef>
#include <string_view>

namespace trevlin::widget {

template <std::size_t Count>
class LeadingFields final {
    static_assert(Count > 0);

public:
    // The fields between separators, empty ones included ("" holds one empty field), up to
    // Count of them; each ends at its own separator, never at the record's end.
    LeadingFields(std::string_view record, char separator) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = record.find(separator, start);
            fields_[size_++] = record.substr(start, end == std::string_view::npos ? end : end - start);
            if (end == std::string_view::npos || size_ == Count) return;
            start = end + 1;
        }
    }

    // How many fields the record has, at most Count.
    std::size_t size() const { return size_; }
    std::string_view operator[](std::size_t i) const {
        assert(i < size_);
        return fields_[i];
    }

private:
    std::array<std::string_view, Count> fields_{};
    std::size_t size_ = 0;
};

} // namespace trevlin::widget
