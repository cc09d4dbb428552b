#pragma once
// The command-line shape both hosts share: flags stand alone; every other option takes a
// value, as "--opt VALUE" or "--opt=VALUE", and an empty value is refused, as is one of the
// line's own options given as "--opt VALUE" (that value is written "--opt=VALUE"). Pure; any
// thread.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace trevlin::host {

// Gets each option in order: a flag with an empty value, any other with its value. Returns
// an error text, empty when the option was taken.
using OptionTaker = std::function<std::string(const std::string& name, const std::string& value)>;

// Walks argv after the program name. Returns the first error ("unknown option: ARG",
// "NAME needs a value" or the taker's own), empty when every argument was taken.
std::string walkOptions(const std::vector<std::string>& argv, std::initializer_list<std::string_view> flags,
                        std::initializer_list<std::string_view> valued, const OptionTaker& take);

} // namespace trevlin::host
