// Every program the tests, tools, benchmarks and scripts run must be installed by
// scripts/setup.sh on a fresh machine. The table below maps each program (or data file) to the
// Debian package that provides it; the tests check that setup.sh names each package, that the
// sources run no program missing from the table, and, where the program is installed here,
// that dpkg agrees with the table.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"

#ifndef TREVLIN_SOURCE_DIR
#error "TREVLIN_SOURCE_DIR must name the project's source tree"
#endif

namespace pf::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

struct Provider {
    const char* program;  // a command name, or an absolute path for a data file
    const char* package;
};

// Programs are found by the source scan below; scripts/*.sh are listed here by hand (their
// commands are not scanned).
const Provider kProviders[] = {
    // tests and tools
    {"avahi-browse", "avahi-utils"},
    {"avahi-publish", "avahi-utils"},
    {"cjpeg", "libjpeg-turbo-progs"},
    {"djpeg", "libjpeg-turbo-progs"},
    {"dbus-send", "dbus-bin"},
    {"dpkg-query", "dpkg"},  // this test's own check
    {"file", "file"},
    {"gzip", "gzip"},  // the event logs' packages are checked with gzip -t
    {"ip", "iproute2"},
    {"localedef", "libc-bin"},
    {"llvm-nm", "llvm"},
    {"/usr/share/i18n/locales/de_DE", "locales"},  // what localedef builds the comma locale from
    {"plistutil", "libplist-utils"},
    {"protoc", "protobuf-compiler"},  // the crash log tests encode fixtures through bash
    {"pngcheck", "pngcheck"},
    {"openssl", "openssl"},
    {"python3", "python3-minimal"},  // setup.sh names python3 too, for the standard library
    {"rm", "coreutils"},
    {"socat", "socat"},
    {"tail", "coreutils"},  // the crash log's header cut off before protoc reads it
    {"wakeonlan", "wakeonlan"},
    // scripts: test.sh, run.sh, testnet/run.sh
    {"avahi-daemon", "avahi-daemon"},
    {"awk", "mawk"},
    {"bash", "bash"},
    {"ccache", "ccache"},
    {"clang", "clang"},  // and a test library of long symbol names for the crash log
    {"cmake", "cmake"},
    {"ctest", "cmake"},
    {"dbus-daemon", "dbus-daemon"},
    {"grep", "grep"},
    {"mktemp", "coreutils"},
    {"mount", "mount"},
    {"ninja", "ninja-build"},
    {"sed", "sed"},
    {"unshare", "util-linux"},
};

// Debian's Essential packages: on every Debian system, so setup.sh need not name them.
const std::set<std::string> kEssential = {"bash", "coreutils", "dpkg", "findutils", "grep", "libc-bin", "sed"};

// Where a source starts a program whose name is a literal: the first argv word given to
// runCommand, run, ChildProcess, PeerProcess, a `child_` member, or Python's subprocess calls,
// and the first word of a command line handed to a shell (system, popen, a `command` string).
const char* const kCallMarkers[] = {"runCommand(", "run(",  "child_(",    "system(",       "popen(",
                                    "Popen(",      "call(", "check_call(", "check_output(", "command ="};
const char* const kDeclarationMarkers[] = {"ChildProcess ", "PeerProcess "};

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isProgramChar(char c) { return isNameChar(c) || c == '.' || c == '+' || c == '-'; }

// The program named by the quoted word at `at`, after any opening of an argv list
// (`{`, `[`, `(`, `std::string(`); "" when no such word starts there.
std::string programAt(const std::string& text, std::size_t at) {
    for (;;) {
        while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '{' ||
                                    text[at] == '[' || text[at] == '('))
            ++at;
        if (text.compare(at, 12, "std::string(") != 0) break;
        at += 12;
    }
    if (at >= text.size() || text[at] != '"') return "";
    std::size_t end = ++at;
    while (end < text.size() && isProgramChar(text[end])) ++end;
    if (end == at || !std::isalnum(static_cast<unsigned char>(text[at])) || end == text.size() ||
        (text[end] != '"' && text[end] != ' '))
        return "";
    return text.substr(at, end - at);
}

// Every program `text` starts by one of the forms above.
std::vector<std::string> programsRunIn(const std::string& text) {
    std::vector<std::string> programs;
    auto startsWord = [&](std::size_t at) { return at == 0 || !isNameChar(text[at - 1]); };
    for (const std::string marker : kCallMarkers) {
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            if (!startsWord(at)) continue;
            if (auto program = programAt(text, at + marker.size()); !program.empty()) programs.push_back(program);
        }
    }
    for (const std::string marker : kDeclarationMarkers) {
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            if (!startsWord(at)) continue;
            auto name = at + marker.size();
            while (name < text.size() && isNameChar(text[name])) ++name;
            if (name == text.size() || text[name] != '(') continue;
            if (auto program = programAt(text, name + 1); !program.empty()) programs.push_back(program);
        }
    }
    return programs;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words of setup.sh's `packages=( ... )` list.
std::set<std::string> setupPackages() {
    const std::string script = readFile(fs::path(TREVLIN_SOURCE_DIR) / "scripts/setup.sh");
    const auto start = script.find("packages=(");
    const auto end = script.find(')', start);
    if (start == std::string::npos || end == std::string::npos) return {};
    std::istringstream words(script.substr(start + 10, end - start - 10));
    std::set<std::string> packages;
    for (std::string line; std::getline(words, line);) {
        std::istringstream inLine(line.substr(0, line.find('#')));
        for (std::string word; inLine >> word;) packages.insert(word);
    }
    return packages;
}

bool isSource(const fs::path& path) {
    const auto ext = path.extension();
    if (ext == ".cpp" || ext == ".h" || ext == ".py") return true;
    // Extensionless scripts such as tools/desktop-sim/desktop-sim.
    return ext.empty() && readFile(path).rfind("#!", 0) == 0;
}

// Program name -> the first source file that runs it.
std::map<std::string, std::string> programsTheSourcesRun() {
    const fs::path root(TREVLIN_SOURCE_DIR);
    std::map<std::string, std::string> found;
    for (const char* folder : {"tests", "tools", "bench"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            if (entry.path().filename() == "SetupScriptTest.cpp") continue;  // its markers are not runs
            for (const auto& program : programsRunIn(readFile(entry.path())))
                found.emplace(program, fs::relative(entry.path(), root).string());
        }
    }
    return found;
}

// The package dpkg says owns each of `paths` (one query: each costs a scan of dpkg's database);
// a path no package owns is absent.
std::map<std::string, std::string> owningPackages(const std::vector<std::string>& paths) {
    std::vector<std::string> argv{"dpkg-query", "-S"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    ChildProcess query(argv, ChildProcess::Output::Capture, ChildProcess::Output::Discard);
    const auto out = query.readToEnd(ChildProcess::Stream::Out, seconds(60)).value_or("");
    query.waitForExit(seconds(10));
    // "pkg: /path" or "pkg1, pkg2: /path"; diversion lines do not start that way.
    std::map<std::string, std::string> owners;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": /");
        if (colon == std::string::npos || line.rfind("diversion", 0) == 0) continue;
        const std::string packages = line.substr(0, colon);
        owners.emplace(line.substr(colon + 2), packages.substr(0, packages.find(',')));
    }
    return owners;
}

// Where Debian's packages put `program`, or nothing when it is not installed here.
std::optional<fs::path> installedPath(const std::string& program) {
    if (program.front() == '/') return fs::exists(program) ? std::optional<fs::path>(program) : std::nullopt;
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
        const fs::path candidate = fs::path(dir) / program;
        if (fs::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

TEST(SetupScriptTest, InstallsThePackageOfEveryProgramInTheTable) {
    const auto packages = setupPackages();
    ASSERT_FALSE(packages.empty()) << "no packages=( ... ) list in scripts/setup.sh";
    for (const auto& [program, package] : kProviders) {
        EXPECT_TRUE(packages.count(package) || kEssential.count(package))
            << program << " comes from Debian's " << package << ", which scripts/setup.sh does not install";
    }
}

TEST(SetupScriptTest, TableNamesEveryProgramTheSourcesRun) {
    std::set<std::string> known;
    for (const auto& row : kProviders) known.insert(row.program);
    const auto run = programsTheSourcesRun();
    // The scan must see the runs it is meant to see, or it proves nothing.
    ASSERT_EQ(run.count("wakeonlan"), 1u) << "the scan no longer finds tests/connection/WakeOnLanTest.cpp's run";
    ASSERT_EQ(run.count("avahi-publish"), 1u);
    for (const auto& [program, where] : run) {
        EXPECT_TRUE(known.count(program)) << where << " runs " << program
                                          << ": give it a row in this table and its package to scripts/setup.sh";
    }
}

TEST(SetupScriptTest, DpkgAgreesWithTheTableWherePackagesAreInstalled) {
    // Each installed program by its path, and by its target for an alternatives link.
    std::vector<std::pair<const Provider*, std::vector<std::string>>> installed;
    std::vector<std::string> paths;
    for (const auto& row : kProviders) {
        const auto path = installedPath(row.program);
        if (!path) continue;  // not installed here: the first test still checks setup.sh names it
        std::vector<std::string> names{path->string(), fs::canonical(*path).string()};
        paths.insert(paths.end(), names.begin(), names.end());
        installed.emplace_back(&row, names);
    }
    const auto owners = owningPackages(paths);
    for (const auto& [row, names] : installed) {
        const auto owner = owners.count(names[0]) ? owners.find(names[0]) : owners.find(names[1]);
        if (owner == owners.end()) continue;  // installed by other means than a package
        EXPECT_EQ(owner->second, row->package) << row->program << " (" << names[0] << ")";
    }
}

} // namespace
} // namespace pf::test
