/*
 * Points the kit's process-wide settings, server URL and HTTP client at one test's own objects,
 * and clears them again afterwards.
 */
#include "tests/analytics/TallyTestSupport.h"

#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyHttpAsyncTask.h"
#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallySession.h"

namespace tally::test {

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
    // client_ is destroyed only after this body, so the kit drops its pointer while it is still
    // valid.
    TallyHttpAsyncTask::setHttpClient(nullptr);
}

} // namespace tally::test
