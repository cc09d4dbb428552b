/*
 * A crash log is turned into a tree of named fields that tests can query. decodeFile checks the
 * 8-byte header, lets protoc print the message after it into a text file beside the log, and hands
 * that text to parse, which calls itself for each nested message. Scalars and messages are kept in
 * separate maps, each name with a list in file order, because a field may repeat.
 */
#include "tests/analytics/CrashLogText.h"


#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/RunCommand.h"

namespace tally::test {

namespace {

// The argument still has its surrounding quotes; the loop bounds leave them out.
std::string unescape(const std::string& quoted) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = quoted[++i];
        if (c >= '0' && c <= '7') {
            int value = 0;
            // An escape has at most three octal digits: \101 gives 1 * 64 + 0 * 8 + 1 = 65, the
            // letter A.
            for (int n = 0; n < 3 && i < quoted.size() - 1 && quoted[i] >= '0' && quoted[i] <= '7'; ++n, ++i)
                value = value * 8 + (quoted[i] - '0');
            // The digit loop stopped one past the last digit, and the outer loop steps on again;
            // without this step back a character would be lost.
            --i;
            out += static_cast<char>(value);
        } else {
            switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += c; break;
            }
        }
    }
    return out;
}

bool parse(std::istream& in, CrashLogText& into) {
    std::string line;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line == "}") return true;
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            CrashLogText child;
            // The nested call reads from the same stream up to its closing brace, so this loop
            // resumes right after the child.
            if (!parse(in, child)) return false;
            into.messages[line.substr(0, line.size() - 2)].push_back(std::move(child));
            continue;
        }
        const auto colon = line.find(": ");
        if (colon == std::string::npos) return false;
        std::string value = line.substr(colon + 2);
        if (!value.empty() && value.front() == '"') value = unescape(value);
        into.values[line.substr(0, colon)].push_back(value);
    }
    return true;
}

} // namespace

const std::string& CrashLogText::value(const std::string& name) const {
    // The empty result is static because a reference to it is returned.
    static const std::string none;
    const auto it = values.find(name);
    return it == values.end() || it->second.empty() ? none : it->second.front();
}

const std::vector<CrashLogText>& CrashLogText::all(const std::string& name) const {
    static const std::vector<CrashLogText> none;
    const auto it = messages.find(name);
    return it == messages.end() ? none : it->second;
}

const CrashLogText* CrashLogText::first(const std::string& name) const {
    const auto& list = all(name);
    return list.empty() ? nullptr : &list.front();
}

std::optional<CrashLogText> CrashLogText::decodeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and is refused here too, as is a header with no
    // message after it.
    if (bytes.size() <= 8 || bytes.compare(0, 7, "klcrash") != 0 || bytes[7] != 1) return std::nullopt;
    const std::string text = path + ".txt";
    const std::string proto = TALLY_CRASH_PROTO;
    const auto slash = proto.rfind('/');
    // tail counts from one, so +9 starts at the ninth byte, just past the header.
    const std::string command = "tail -c +9 '" + path + "' | protoc --decode=klcrash.CrashReport --proto_path='" +
                                proto.substr(0, slash) + "' '" + proto.substr(slash + 1) + "' > '" + text + "'";
    // With pipefail a failing tail counts as well, not just protoc at the end of the pipe.
    if (pf::test::runCommand({"bash", "-o", "pipefail", "-c", command}) != 0) return std::nullopt;
    std::ifstream decoded(text);
    CrashLogText root;
    if (!parse(decoded, root)) return std::nullopt;
    return root;
}

std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would give a negative index after the shift.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace tally::test
