/*
 * Gathers identity, start time and hardware facts by parsing the text of /proc and /sys files,
 * with system calls for the rest. The read method fills one struct from top to bottom; only an
 * empty stat line makes it fail, and other gaps leave a default or a fallback. The start time
 * joins two sources, the boot time and the process's ticks since boot.
 */
#include "platform/crashtime/ProcessFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <set>
#include <utility>

#include "platform/storage/SystemText.h"

namespace pf {

namespace {

// Takes the leading digits and ignores what follows; text without leading digits, or a number too
// large for 64 bits, leaves 0.
std::uint64_t numberIn(std::string_view text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Seconds since boot when the process started, from field 22 of its stat line (the name in
// field 2 may hold spaces and parentheses: fields are counted after its closing parenthesis).
std::uint64_t startTicks(std::string_view statLine) {
    const auto close = statLine.rfind(')');
    if (close == std::string_view::npos) return 0;
    std::string_view fields[20];
    if (SystemText::blankFields(statLine.substr(close + 1), fields, 20) < 20) return 0;
    // The first field after the parenthesis is field 3, so index 19 is field 22. The value is
    // still in clock ticks.
    return numberIn(fields[19]);
}

std::uint64_t bootTime() {
    std::uint64_t seconds = 0;
    if (const auto stat = SystemText::read("/proc/stat"))
        SystemText::forEachLine(*stat, [&](std::string_view line) {
            std::string_view fields[2];
            if (SystemText::blankFields(line, fields, 2) == 2 && fields[0] == "btime") seconds = numberIn(fields[1]);
            return seconds == 0;
        });
    return seconds;
}

// Counts distinct pairs of package and core id, since core ids repeat between packages and
// hardware threads of one core share a pair: two packages of two cores with two threads each list
// eight processors but give four pairs. The pairs are views into the file's text, which must
// outlive the set.
std::uint32_t physicalCores() {
    const auto cpuinfo = SystemText::read("/proc/cpuinfo", 16 << 20);
    if (!cpuinfo) return 0;
    std::set<std::pair<std::string_view, std::string_view>> cores;
    std::string_view package;
    SystemText::forEachLine(*cpuinfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string_view value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view();
        // Remembered for the core id lines that follow it.
        if (key == "physical id") package = value;
        else if (key == "core id") cores.emplace(package, value);
        return true;
    });
    return static_cast<std::uint32_t>(cores.size());
}

} // namespace

std::string ProcessFacts::processNameOf(pid_t pid) { return SystemText::firstLine("/proc/" + std::to_string(pid) + "/comm"); }

bool ProcessFacts::read(ProcessFacts& facts) {
    facts = ProcessFacts{};
    const std::string stat = SystemText::firstLine("/proc/self/stat");
    if (stat.empty()) return false;
    facts.processId = ::getpid();
    facts.processName = processNameOf(facts.processId);
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating NUL, so the length comes from its result.
    if (n > 0) facts.executablePath.assign(path, static_cast<std::size_t>(n));
    facts.parentProcessId = ::getppid();
    facts.parentProcessName = processNameOf(facts.parentProcessId);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t boot = bootTime();
    // With boot at 1700000000, 12345 ticks and 100 ticks a second, the start is 1700000123; the
    // fraction is dropped.
    if (ticks > 0 && boot > 0) facts.startTime = boot + startTicks(stat) / static_cast<std::uint64_t>(ticks);

    facts.machineModel = SystemText::firstLine("/sys/devices/virtual/dmi/id/product_name");
    const long logical = ::sysconf(_SC_NPROCESSORS_CONF);
    facts.logicalProcessorCount = logical > 0 ? static_cast<std::uint32_t>(logical) : 0;
    facts.physicalProcessorCount = physicalCores();
    // Without any core id line, the logical count stands in.
    if (facts.physicalProcessorCount == 0) facts.physicalProcessorCount = facts.logicalProcessorCount;
    utsname system{};
    if (::uname(&system) == 0) {
        facts.osVersion = system.release;
        facts.osBuild = system.version;
    }
    return true;
}

} // namespace pf
