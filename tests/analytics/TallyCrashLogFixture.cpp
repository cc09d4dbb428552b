/*
 * Turns protobuf text into the bytes of a crash log: one function has protoc encode the message
 * through files in a throwaway directory, and the other puts the magic and the version byte in
 * front.
 */
#include "tests/analytics/TallyCrashLogFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <stdlib.h>

#include "tests/support/RunCommand.h"

#ifndef TALLY_CRASH_PROTO
#error "TALLY_CRASH_PROTO must name the crash log's .proto"
#endif

namespace tally::test {

std::optional<pf::Data> encodeCrashReport(const std::string& textFormat) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "klcrash-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so `dir` is taken from `pattern` after this
    // call.
    if (!mkdtemp(pattern.data())) return std::nullopt;
    const fs::path dir(pattern);
    struct Removal {
        fs::path dir;
        ~Removal() { fs::remove_all(dir); }
    } removal{dir};
    const fs::path proto(TALLY_CRASH_PROTO);
    const fs::path in = dir / "report.txt";
    const fs::path out = dir / "report.bin";
    std::ofstream(in) << textFormat;
    // The word "encode" fills $0, so the include root, schema, input and output arrive as $1 to
    // $4.
    const int status = pf::test::runCommand(
        {"bash", "-c", R"(exec protoc --encode=klcrash.CrashReport --proto_path="$1" "$2" < "$3" > "$4" 2>/dev/null)",
         "encode", proto.parent_path().parent_path().parent_path().string(), proto.string(), in.string(),
         out.string()});
    if (status != 0) return std::nullopt;
    std::ifstream bytes(out, std::ios::binary);
    return pf::Data(std::istreambuf_iterator<char>(bytes), std::istreambuf_iterator<char>());
}

pf::Data crashLog(const pf::Data& message, std::uint8_t version) {
    pf::Data log{'k', 'l', 'c', 'r', 'a', 's', 'h', version};
    log.insert(log.end(), message.begin(), message.end());
    return log;
}

} // namespace tally::test
