/*
 * Answers questions about the application and its device from the main bundle, from device facts
 * taken at construction and from the crash-capture context. Bundle texts are read at each call,
 * with a fallback when empty. Answers that need the context test it at each call and stay empty or
 * zero until it is ready, so a caller that asks too early can ask again later.
 */
#include "Faultline/FLApplicationFacts.h"

#include <algorithm>

#include "Faultline/FLContext.h"
#include "Faultline/FLCrashCapture.h"
#include "Faultline/FLSDKController.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"

namespace faultline {
namespace {

// The characters are dropped, not escaped, so the text can come out shorter.
std::string withoutQuotesAndBackslashes(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; }), text.end());
    return text;
}

std::string orDefault(std::string text, const char* fallback) { return text.empty() ? fallback : text; }

} // namespace

FLApplicationFacts::FLApplicationFacts(std::string apiKey, std::string installIdentifier,
                                       std::shared_ptr<FLConversionTracking> conversionTracking)
    : apiKey_(std::move(apiKey)),
      installIdentifier_(std::move(installIdentifier)),
      conversionTracking_(std::move(conversionTracking)),
      device_(pf::Device::current().facts()) {}

// A slash becomes an underscore: "com.example/app" gives "com.example_app".
std::string FLApplicationFacts::bundleId() const {
    std::string identifier = pf::Bundle::mainBundle()->bundleIdentifier();
    std::replace(identifier.begin(), identifier.end(), '/', '_');
    return identifier;
}

// The version falls back to "0" in its turn, so the name is never empty.
std::string FLApplicationFacts::applicationName() const {
    const std::string name = pf::Bundle::mainBundle()->displayName();
    return name.empty() ? bundleVersion() : name;
}

std::string FLApplicationFacts::bundleVersion() const { return orDefault(pf::Bundle::mainBundle()->build(), "0"); }

std::string FLApplicationFacts::shortBundleVersion() const {
    return orDefault(pf::Bundle::mainBundle()->version(), "0.0");
}

// System version and build are joined by a slash, so "17.4" and "21E1" give "17.4/21E1".
pf::Dictionary FLApplicationFacts::identificationDictionary() const {
    if (!contextIsReady()) return {};
    pf::Dictionary identification{
        {"application_installation_uuid", installIdentifier_},
        {"model", withoutQuotesAndBackslashes(device_.model)},
        {"os_version", withoutQuotesAndBackslashes(device_.systemVersion + "/" + device_.osBuild)}};
    const FLContext* context = FLCrashCapture::context();
    // The host section is tested on its own, and the key is left out when the section or its
    // identifier is missing.
    if (context->sectionReady(kSectionHost) && context->host().vendorIdentifier != nullptr) {
        identification["ios_vendor_identifier"] = context->host().vendorIdentifier;
    }
    return identification;
}

// Gives 0 before the context is ready, then 3 when the bundle's flag is true and 1 otherwise.
std::uint32_t FLApplicationFacts::deliveryMechanism() const {
    if (!contextIsReady()) return 0;
    return pf::Bundle::mainBundle()->objectForInfoDictionaryKey(kSignedForDistributionKey).boolValue() ? 3 : 1;
}

bool FLApplicationFacts::contextIsReady() const {
    const FLContext* context = FLCrashCapture::context();
    return context != nullptr && context->isReady();
}

// The two facts are separate bits: both together give 36. A 0 can mean that neither holds or that
// the process section is not ready yet.
std::uint32_t FLApplicationFacts::deviceState() const {
    const FLContext* context = FLCrashCapture::context();
    if (context == nullptr || !context->isReady() || !context->sectionReady(kSectionProcess)) return 0;
    return (context->process().debuggerAttached ? 4u : 0u) | (context->process().preloadSet ? 32u : 0u);
}

// The icon controller has no lock of its own, so this one covers the whole search; a second caller
// waits and then gets the icon the first one found.
std::shared_ptr<const FLIcon> FLApplicationFacts::icon() {
    const std::lock_guard lock(iconLock_);
    return iconController_.applicationIcon();
}

// Conversion tracking may be null, which gives the same empty array as a context that is not
// ready.
pf::Array FLApplicationFacts::eventArray() const {
    return conversionTracking_ && contextIsReady() ? conversionTracking_->eventArray() : pf::Array{};
}

void FLApplicationFacts::removeInstallEventKey() {
    if (conversionTracking_ && contextIsReady()) conversionTracking_->removeInstallEventKey();
}

// In an app extension the answer is false whatever the bundle says.
bool FLApplicationFacts::betaAllowed() const {
    return !FLSDKController::isAppExtension() &&
           pf::Bundle::mainBundle()->objectForInfoDictionaryKey(kSignedForDistributionKey).boolValue() &&
           deliveryMechanism() != 4;
}

} // namespace faultline
