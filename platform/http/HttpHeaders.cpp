/*
 * Keeps header fields in a vector searched from the front, with each lookup and change going
 * through find(). Because set() and add() append only when that search fails, a name is stored at
 * most once, whatever its case.
 */
#include "platform/http/HttpHeaders.h"

#include <algorithm>

#include <strings.h>

namespace pf {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The sizes must match first: comparing six characters alone would take "Accept" for
    // "Accept-Encoding".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::vector<HttpHeaders::Field>::const_iterator HttpHeaders::find(std::string_view name) const {
    return std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
}

std::vector<HttpHeaders::Field>::iterator HttpHeaders::find(std::string_view name) {
    return std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
}

void HttpHeaders::set(std::string_view name, std::string value) {
    if (auto it = find(name); it != fields_.end()) {
        it->second = std::move(value);
    } else {
        fields_.emplace_back(std::string(name), std::move(value));
    }
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    if (auto it = find(name); it != fields_.end()) {
        // "a" followed by "b" becomes "a, b", under the name's first spelling.
        it->second.append(", ").append(value);
    } else {
        fields_.emplace_back(std::string(name), std::string(value));
    }
}

void HttpHeaders::remove(std::string_view name) {
    // Erasing one match is enough, as names are never stored twice; an absent name changes
    // nothing.
    if (auto it = find(name); it != fields_.end()) fields_.erase(it);
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    if (auto it = find(name); it != fields_.end()) return it->second;
    return std::nullopt;
}

} // namespace pf
