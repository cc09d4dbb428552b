/*
 * Formats a time in seconds as local date, time, milliseconds and zone offset.
 */
#include "quill/QuillRFC3339DateFormatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quill {

std::string rfc3339StringFromTime(double secondsSince1970) {
    // Rounding down keeps the fraction positive before 1970: -0.25 becomes second -1 plus 750 ms.
    double whole = std::floor(secondsSince1970);
    long millis = std::lround((secondsSince1970 - whole) * 1000.0);
    // A fraction of 0.9996 rounds to 1000 ms, which would print four digits, so it carries into
    // the seconds.
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    const std::time_t time = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&time, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    std::string out = text;
    const long offset = local.tm_gmtoff;
    if (offset == 0) return out + "Z";
    // The sign is printed separately: an offset of -12600 s gives -03:30.
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                  (std::labs(offset) % 3600) / 60);
    return out + text;
}

}  // namespace quill
