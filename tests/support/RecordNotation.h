#pragma once
// The one readable notation for records in tests: '|' stands for the field separator 0x1E,
// ';' for the list item separator 0x1D and ',' for the list sub-field separator 0x1F. A test
// whose text must hold one of these characters itself builds that record from bytes instead.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pf::test::notation {

// The readable form with its marks replaced by the wire's separators.
std::string wire(std::string_view readable);
// The wire's separators shown as the readable marks.
std::string readable(std::string_view bytes);
// Fields (as the simulator reports them) joined with '|'.
std::string joined(const std::vector<std::string>& fields);
// A record as the server writes it: the fields, taken as they are, joined by the wire's field
// separator.
std::string onTheWire(std::initializer_list<std::string> fields);

} // namespace pf::test::notation
