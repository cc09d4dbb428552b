#include "apps/host/OptionWalk.h"

#include <algorithm>
#include <optional>

namespace trevlin::host {

namespace {

bool names(std::initializer_list<std::string_view> list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Whether `arg` is an option of the line itself: a value left out before it ("--home --usb")
// would otherwise take it, and the run go on with a home called "--usb" and no USB channel.
bool isOption(const std::string& arg, std::initializer_list<std::string_view> flags,
              std::initializer_list<std::string_view> valued) {
    return names(flags, arg) || names(valued, arg.substr(0, arg.find('=')));
}

} // namespace

std::string walkOptions(const std::vector<std::string>& argv, std::initializer_list<std::string_view> flags,
                        std::initializer_list<std::string_view> valued, const OptionTaker& take) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (names(flags, arg)) {
            if (auto error = take(arg, {}); !error.empty()) return error;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (!names(valued, name)) return "unknown option: " + arg;
        if (!value) {
            if (i + 1 == argv.size() || isOption(argv[i + 1], flags, valued)) return name + " needs a value";
            value = argv[++i];
        }
        if (value->empty()) return name + " needs a value";
        if (auto error = take(name, *value); !error.empty()) return error;
    }
    return {};
}

} // namespace trevlin::host
