#pragma once
// printf-style texts for crash time: %d, %u, %x, %p, %s and %% filled into a caller's buffer,
// without allocation, locale or stdio. Async-signal-safe.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace pf {

// One value for a placeholder: a number, a pointer or a text.
class SafeFormatArg final {
public:
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    SafeFormatArg(Integer value)  // NOLINT(google-explicit-constructor): stands in a list of values
        : number_(static_cast<std::uint64_t>(value)) {
        if constexpr (std::is_signed_v<Integer>) negative_ = value < 0;
    }
    SafeFormatArg(std::nullptr_t) {}  // NOLINT
    SafeFormatArg(const void* pointer) : number_(reinterpret_cast<std::uintptr_t>(pointer)) {}  // NOLINT
    SafeFormatArg(const char* text) : number_(reinterpret_cast<std::uintptr_t>(text)), text_(text), isText_(true) {}  // NOLINT

    std::uint64_t number() const { return number_; }
    bool negative() const { return negative_; }
    const char* text() const { return text_; }
    bool isText() const { return isText_; }

private:
    std::uint64_t number_ = 0;
    bool negative_ = false;
    const char* text_ = nullptr;
    bool isText_ = false;
};

// Writes `format` into `out` with its placeholders filled from `args` in order; always
// NUL-terminated, cut at `capacity`. A placeholder without a value, or of a kind not listed
// above, stays as it stands; a missing text is "(null)". The length written.
std::size_t safeFormat(char* out, std::size_t capacity, const char* format, std::initializer_list<SafeFormatArg> args);

} // namespace pf
