#include "tests/analytics/TallyTestSupport.h"

#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyHttpAsyncTask.h"
#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallySession.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "tests/support/RunCommand.h"

namespace tally::test {

std::optional<pf::Value> decodeReport(const pf::Data& report) {
    const std::string in = pf::Directories::temporaryDirectory() + "/report.bin";
    const std::string out = pf::Directories::temporaryDirectory() + "/report.json";
    pf::FileUtil::createDirectory(pf::Directories::temporaryDirectory());
    pf::FileUtil::removeItem(out);
    if (!pf::FileUtil::writeAtomically(in, report)) return std::nullopt;
    if (pf::test::runCommand({"python3", TALLY_REPORT_READER, in, out}) != 0) return std::nullopt;
    const auto text = pf::FileUtil::readFile(out);
    return text ? pf::Json::parse(pf::stringFromData(*text)) : std::nullopt;
}

std::optional<pf::Array> receivedReports(const pf::test::ReportServer& server) {
    const std::string log = pf::Directories::temporaryDirectory() + "/requests.log";
    const std::string out = pf::Directories::temporaryDirectory() + "/received.json";
    pf::FileUtil::createDirectory(pf::Directories::temporaryDirectory());
    pf::FileUtil::removeItem(out);
    if (!pf::FileUtil::writeAtomically(log, pf::dataFromString(server.log()))) return std::nullopt;
    if (pf::test::runCommand({"python3", TALLY_REPORT_READER, "--server-log", log, out}) != 0) return std::nullopt;
    const auto text = pf::FileUtil::readFile(out);
    const auto decoded = text ? pf::Json::parse(pf::stringFromData(*text)) : std::nullopt;
    const auto* entries = decoded ? decoded->asArray() : nullptr;
    if (!entries) return std::nullopt;
    pf::Array reports;
    for (const auto& entry : *entries) reports.push_back(entry["report"]);
    return reports;
}

TallyFixture::TallyFixture() {
    client_.setTrustAnchorFile(server_.caFile());
    TallyGlobalVariableStorage::cleanup();
    TallyGlobalVariableStorage::sharedInstance()->setApiKey(kApiKey);
    TallySession::setMaxSessions(50);
    server_.route("/report", {{}});
    TallyNetworkUtil::setServerURL(server_.url("/report"));
    TallyHttpAsyncTask::setHttpClient(&client_);
}

TallyFixture::~TallyFixture() {
    TallyGlobalVariableStorage::cleanup();
    TallyNetworkUtil::cleanup();
    TallyHttpAsyncTask::setHttpClient(nullptr);
}

} // namespace tally::test
