#include "apps/trevlin/host/CrashLogText.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "analytics/Source/TallyKLCrashReportTextFormatter.h"

namespace trevlin::host {

int printCrashLog(const std::string& path, std::ostream& out, std::ostream& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << "trevlin: " << path << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    const pf::Data log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    pf::Error error;
    const auto report = tally::TallyKLCrashReport::initWithData(log, &error);
    if (!report) {
        err << "trevlin: " << path << ": " << error.localizedDescription() << '\n';
        return 1;
    }
    out << tally::TallyKLCrashReportTextFormatter::stringValueForCrashReport(*report,
                                                                             tally::TallyKLCrashReportTextFormat::iOS);
    return 0;
}

} // namespace trevlin::host
