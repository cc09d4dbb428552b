#pragma once
// Event times as RFC 3339 with milliseconds, in the device's time zone:
// 2015-03-01T14:05:09.123+01:00, or ...Z in UTC.

#include <string>

namespace quill {

std::string rfc3339StringFromTime(double secondsSince1970);

}  // namespace quill
