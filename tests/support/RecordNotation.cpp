#include "tests/support/RecordNotation.h"

namespace pf::test::notation {
namespace {

constexpr char kMarks[] = {'|', ';', ','};
constexpr char kSeparators[] = {'\x1e', '\x1d', '\x1f'};

std::string replaced(std::string_view text, const char (&from)[3], const char (&to)[3]) {
    std::string out(text);
    for (char& c : out) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (c == from[i]) {
                c = to[i];
                break;
            }
        }
    }
    return out;
}

} // namespace

std::string wire(std::string_view readable) { return replaced(readable, kMarks, kSeparators); }

std::string readable(std::string_view bytes) { return replaced(bytes, kSeparators, kMarks); }

std::string joined(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t f = 0; f < fields.size(); ++f) line += (f ? "|" : "") + fields[f];
    return line;
}

std::string onTheWire(std::initializer_list<std::string> fields) {
    std::string record;
    for (const auto& field : fields) record += (record.empty() ? "" : "\x1e") + field;
    return record;
}

} // namespace pf::test::notation
