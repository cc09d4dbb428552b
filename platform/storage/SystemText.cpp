/*
 * Reads small system files through FileUtil::readRegularFile and splits their text into a first
 * line or blank-separated fields.
 */
#include "platform/storage/SystemText.h"

#include "platform/storage/FileUtil.h"

namespace pf::SystemText {

std::optional<std::string> read(const std::string& path, std::size_t maxSize, int* failure) {
    Error error;
    const auto bytes = FileUtil::readRegularFile(path, maxSize, &error);
    if (!bytes) {
        if (failure) *failure = error.domain() == Error::kPOSIXDomain ? static_cast<int>(error.code()) : EIO;
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::string firstLine(const std::string& path) {
    // A text over 65536 bytes fails the read and gives an empty line, not a cut one.
    const auto text = read(path, 64 * 1024);
    if (!text) return {};
    return text->substr(0, text->find('\n'));
}

// For " a\tb c" and a count of 2 this stores "a" and "b" and returns 2. The fields are views into
// the caller's text, which must outlive them; entries past the returned number stay untouched.
std::size_t blankFields(std::string_view line, std::string_view* fields, std::size_t count) {
    constexpr std::string_view kBlanks = " \t";
    std::size_t found = 0;
    while (found < count) {
        const std::size_t start = line.find_first_not_of(kBlanks);
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(kBlanks);
        fields[found++] = line.substr(0, end);
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return found;
}

} // namespace pf::SystemText
