/*
 * Builds the value the alert is made from: URL and version out of the server's dictionary, the
 * texts through flLocalizedText with English fallbacks.
 */
#include "Faultline/FLBetaUpdate.h"

#include "Faultline/FLLocalizedText.h"
#include "platform/device/Bundle.h"

namespace faultline {
namespace {

// Tries the display name, then the bundle's build, then "0", so that the prompt's sentence has no
// gap.
std::string applicationName() {
    const auto bundle = pf::Bundle::mainBundle();
    std::string name = bundle->displayName();
    if (name.empty()) name = bundle->build();
    return name.empty() ? "0" : name;
}

} // namespace

FLBetaUpdate FLBetaUpdate::initWithDictionary(const pf::Dictionary& dictionary) {
    const pf::Value value(dictionary);
    FLBetaUpdate update;
    // A field that is no string counts as missing: without a url FLBetaController::didGetUpdate
    // offers nothing, without a version the prompt's last line is empty.
    if (const auto* url = value["url"].asString()) update.url = *url;
    if (const auto* version = value["version_string"].asString()) update.version = *version;
    update.promptTitle = flLocalizedText("FaultlineDistributionPromptTitle", "New Build Available");
    update.promptMessage = flLocalizedText("FaultlineDistributionPromptMessage",
                                           "A new version of " + applicationName() + " is available for testing.");
    update.cancelLabel = flLocalizedText("FaultlineDistributionPromptCancelTitle", "Cancel");
    update.installLabel = flLocalizedText("FaultlineDistributionPromptInstallTitle", "Install");
    return update;
}

} // namespace faultline
