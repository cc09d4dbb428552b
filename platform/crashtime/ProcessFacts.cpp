#include "platform/crashtime/ProcessFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace pf {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Seconds since boot when the process started, from field 22 of its stat line (the name in
// field 2 may hold spaces and parentheses: fields are counted after its closing parenthesis).
std::uint64_t startTicks(const std::string& statLine) {
    const auto close = statLine.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(statLine.substr(close + 2));
    std::string field;
    for (int index = 3; fields >> field; ++index)
        if (index == 22) return std::stoull(field);
    return 0;
}

std::uint64_t bootTime() {
    std::ifstream in("/proc/stat");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key) {
        if (key == "btime" && in >> value) return value;
        in.ignore(LLONG_MAX, '\n');
    }
    return 0;
}

std::uint32_t physicalCores() {
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line;
    std::string package;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "physical id") package = value;
        else if (key == "core id") cores.emplace(package, value);
    }
    return static_cast<std::uint32_t>(cores.size());
}

} // namespace

std::string ProcessFacts::processNameOf(pid_t pid) { return firstLine("/proc/" + std::to_string(pid) + "/comm"); }

bool ProcessFacts::read(ProcessFacts& facts) {
    facts = ProcessFacts{};
    const std::string stat = firstLine("/proc/self/stat");
    if (stat.empty()) return false;
    facts.processId = ::getpid();
    facts.processName = processNameOf(facts.processId);
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) facts.executablePath.assign(path, static_cast<std::size_t>(n));
    facts.parentProcessId = ::getppid();
    facts.parentProcessName = processNameOf(facts.parentProcessId);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t boot = bootTime();
    if (ticks > 0 && boot > 0) facts.startTime = boot + startTicks(stat) / static_cast<std::uint64_t>(ticks);

    facts.machineModel = firstLine("/sys/devices/virtual/dmi/id/product_name");
    const long logical = ::sysconf(_SC_NPROCESSORS_CONF);
    facts.logicalProcessorCount = logical > 0 ? static_cast<std::uint32_t>(logical) : 0;
    facts.physicalProcessorCount = physicalCores();
    if (facts.physicalProcessorCount == 0) facts.physicalProcessorCount = facts.logicalProcessorCount;
    utsname system{};
    if (::uname(&system) == 0) {
        facts.osVersion = system.release;
        facts.osBuild = system.version;
    }
    return true;
}

} // namespace pf
