#pragma once
// Percent-encoding for URL components and query values built from outside text.

#include <string>
#include <string_view>

namespace pf {

// Every byte as "%XX" (upper-case digits) but ASCII letters, digits, "-._~" and the bytes of
// `alsoPlain`, so the result can stand as one URL component or query value.
std::string percentEncoded(std::string_view text, std::string_view alsoPlain = {});

} // namespace pf
