/*
 * Hands bytes to the Python reader through files and parses the JSON it leaves behind. A single
 * report goes in as it is, while a server's log goes in whole with a mode argument and comes back
 * as an array of entries.
 */
#include "tests/support/TallyReports.h"

#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "tests/support/RunCommand.h"

#ifndef TALLY_REPORT_READER
#error "TALLY_REPORT_READER must name tests/analytics/tally_report_reader.py"
#endif

namespace pf::test {

namespace {
// Runs the reader on `input` written to a file of the home's temporary folder (after
// `mode` when given); the JSON it wrote.
std::optional<Value> runReader(const Data& input, const std::optional<std::string>& mode) {
    const std::string dir = Directories::temporaryDirectory();
    const std::string in = dir + "/tally-reader.in";
    const std::string out = dir + "/tally-reader.json";
    FileUtil::createDirectory(dir);
    // Clears the result of an earlier call, which has the same name and could otherwise be taken
    // for this one's.
    FileUtil::removeItem(out);
    if (!FileUtil::writeAtomically(in, input)) return std::nullopt;
    std::vector<std::string> argv{"python3", TALLY_REPORT_READER};
    // The mode has to precede the two paths on the reader's command line.
    if (mode) argv.push_back(*mode);
    argv.insert(argv.end(), {in, out});
    if (runCommand(argv) != 0) return std::nullopt;
    const auto text = FileUtil::readFile(out);
    return text ? Json::parse(stringFromData(*text)) : std::nullopt;
}
} // namespace

std::optional<Value> decodeTallyReport(const Data& report) { return runReader(report, std::nullopt); }

std::optional<Array> receivedTallyReports(const ReportServer& server) {
    const auto decoded = runReader(dataFromString(server.log()), "--server-log");
    const auto* entries = decoded ? decoded->asArray() : nullptr;
    // Covers both a failed run and JSON that is not an array; an empty array still answers an
    // empty list.
    if (!entries) return std::nullopt;
    Array reports;
    for (const auto& entry : *entries) reports.push_back(entry["report"]);
    return reports;
}

} // namespace pf::test
