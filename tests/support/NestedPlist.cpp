#include "tests/support/NestedPlist.h"

#include <cstdint>

namespace pf::test {
namespace {

void appendBigEndian(Data& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendAscii(Data& out, const std::string& text) {
    out.push_back(static_cast<std::uint8_t>(0x50 | text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

Data nestedBinaryPlist(std::size_t depth) {
    // Objects: 0 the dictionary, 1 its key, 2..depth the arrays (each holding the next
    // object), depth + 1 the string at the bottom. References and offsets are 4 bytes wide.
    constexpr int kWidth = 4;
    const std::string header = "bplist00";
    Data out(header.begin(), header.end());
    std::vector<std::uint64_t> offsets;
    offsets.push_back(out.size());
    out.push_back(0xD1);
    appendBigEndian(out, 1, kWidth);
    appendBigEndian(out, 2, kWidth);
    offsets.push_back(out.size());
    appendAscii(out, "Deep");
    for (std::size_t object = 2; object <= depth; ++object) {
        offsets.push_back(out.size());
        out.push_back(0xA1);
        appendBigEndian(out, object + 1, kWidth);
    }
    offsets.push_back(out.size());
    appendAscii(out, "bottom");
    const std::uint64_t table = out.size();
    for (const auto offset : offsets) appendBigEndian(out, offset, kWidth);
    out.insert(out.end(), 6, 0);
    out.push_back(kWidth);
    out.push_back(kWidth);
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

Data nestedXmlPlist(std::size_t depth) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Deep</key>";
    for (std::size_t i = 1; i < depth; ++i) text += "<array>";
    text += "<string>bottom</string>";
    for (std::size_t i = 1; i < depth; ++i) text += "</array>";
    text += "</dict>\n</plist>\n";
    return Data(text.begin(), text.end());
}

Value nestedValue(std::size_t depth) {
    Value value("bottom");
    for (std::size_t i = 1; i < depth; ++i) value = Value(Array{std::move(value)});
    return value;
}

} // namespace pf::test
