#include "apps/host/WholeScript.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace trevlin::host {

std::optional<std::string> wholeScript(const std::optional<std::string>& path) {
    std::ostringstream text;
    if (!path) {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(*path);
    if (!in) throw std::runtime_error("cannot read the script " + *path);
    text << in.rdbuf();
    return text.str();
}

} // namespace trevlin::host
