// NWPeripheral: firmware and hardware versions, and the configuration they choose.
#include "NWKestrelManager/NWPeripheral.h"

#include <algorithm>
#include <cctype>

#include "NWKestrelManager/NWKestrelPen.h"
#include "NWKestrelManager/connect_a_cfg.h"
#include "NWKestrelManager/connect_d_cfg.h"
#include "NWKestrelManager/connect_h_cfg.h"
#include "platform/values/Log.h"
#include "platform/values/LogText.h"

namespace kestrel {

namespace {

// Empty pieces are kept and the result has at least one element, so callers may read parts[0]
// unchecked. "2..1" gives "2", "" and "1"; an empty text gives one empty string.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (true) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// The leading decimal digits; 0 when there are none (the pen's text is not trusted).
long leadingNumber(const std::string& text) {
    long value = 0;
    for (const char c : text) {
        // The cast matters: std::isdigit is undefined for a negative char, which a byte above 127
        // can be.
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = std::min(value * 10 + (c - '0'), 1'000'000'000L);
    }
    return value;
}

// A missing component counts as 0, so "2.1" has the same three numbers as "2.1.0".
long component(const std::vector<std::string>& parts, std::size_t at) {
    return at < parts.size() ? leadingNumber(parts[at]) : 0;
}

bool isRevisionLetter(const std::string& revision) {
    return revision.size() == 1 && std::isalpha(static_cast<unsigned char>(revision[0]));
}

} // namespace

bool NWPeripheral::versionStringIsGreaterThanVersionString(const std::string& a, const std::string& b) {
    const auto left = split(a, '.');
    const auto right = split(b, '.');
    for (std::size_t i = 0; i < 3; ++i) {
        const long x = component(left, i);
        const long y = component(right, i);
        if (x != y) return x > y;
    }
    return false;
}

bool NWPeripheral::versionStringIsGreaterThanOrEqualToVersionString(const std::string& a, const std::string& b) {
    return versionStringIsGreaterThanVersionString(a, b) || a == b;
}

bool NWPeripheral::versionIsGreaterThan(const std::string& version) const {
    return versionStringIsGreaterThanVersionString(firmwareVersion_, version);
}

bool NWPeripheral::versionIsGreaterThanOrEqualTo(const std::string& version) const {
    return versionStringIsGreaterThanOrEqualToVersionString(firmwareVersion_, version);
}

// Case is ignored, so "h" ranks above "D". Anything but a single letter, an empty string included,
// gives false whichever side it is on; false therefore does not prove that a is the older
// revision.
bool NWPeripheral::hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(const std::string& a,
                                                                                   const std::string& b) {
    // Revisions are single letters; as text "10" would sort below "9".
    if (!isRevisionLetter(a) || !isRevisionLetter(b)) return false;
    return std::tolower(static_cast<unsigned char>(a[0])) >= std::tolower(static_cast<unsigned char>(b[0]));
}

bool NWPeripheral::hardwareVersionIsGreaterThanOrEqualTo(const std::string& revision) const {
    return hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(hardwareVersion_, revision);
}

// The tests run from the highest letter down and the first match wins. Revision "J" would also
// pass the "D" and "A" tests, so reversing the order would hand every lettered revision the "A"
// configuration. "E" fails "H" and gets D; "B" gets A. Text that is not a single letter passes
// none and gives nullopt.
std::optional<NWPenConfiguration> NWPeripheral::configurationWithHardwareVersionString(const std::string& hardwareVersion) {
    if (hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(hardwareVersion, "H")) {
        return connect_h_cfg::configuration();
    }
    if (hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(hardwareVersion, "D")) {
        return connect_d_cfg::configuration();
    }
    if (hardwareVersionStringIsGreaterThanOrEqualToHardwareVersionString(hardwareVersion, "A")) {
        return connect_a_cfg::configuration();
    }
    return std::nullopt;
}

// The result is the key under which the configuration's maps are searched, so its spelling must
// match theirs. "iPad2,5" splits into name "iPad2" and n = 5: the first test needs n < 5 and
// fails, the third needs n > 4 and gives "iPad mini". "iPad4,3" is an "iPad Air", while "iPad4,4"
// is an "iPad mini retina". A model without a comma has n = 0.
std::optional<std::string> NWPeripheral::deviceTypeIdentifierStringForModel(const std::string& deviceModel) {
    const auto parts = split(deviceModel, ',');
    const std::string& name = parts[0];
    const std::string number = parts.size() > 1 ? parts[1] : std::string();
    const long n = leadingNumber(number);
    if (name == "iPad1" || (name == "iPad2" && n < 5)) return "iPad 1";
    if (name == "iPad3" && n < 7) return "iPad 3";
    if (name == "iPad2" && n > 4) return "iPad mini";
    if (name == "iPad4" && n > 3) return "iPad mini retina";
    if (name == "iPhone4") return "iPhone 4S";
    if (name == "iPhone5" || name == "iPhone6" || name == "iPod5") return "iPhone 5";
    if (name == "iPad4" && n < 4) return "iPad Air";
    if (name == "iPhone7" && number == "2") return "iPhone 6";
    if (name == "iPhone7" && number == "1") return "iPhone 6 Plus";
    if (name == "iPad5" && n < 5) return "iPad Air 2";
    return std::nullopt;
}

// The configuration is chosen by hardwareVersion_, not by the version passed in, so
// hardwareVersion_ must already be set for this call to use it. The configuration and device type
// are renewed before the pens are told, because generalConfiguration() reads both.
void NWPeripheral::setFirmwareVersion(std::string version) {
    firmwareVersion_ = std::move(version);
    configuration_ = configurationWithHardwareVersionString(hardwareVersion_);
    deviceTypeIdentifierString_ = deviceTypeIdentifierStringForModel(environment_.deviceModel);
    // Done before the early return below, so pens get their facts even when no general
    // configuration exists for this device.
    for (const auto& pen : penArray_) pen->takeFactsFrom(*this);
    const auto general = generalConfiguration();
    if (!general) return;
    for (const auto& pen : penArray_) {
        pen->setPressureSmoothingDepth(general->penPressureSmoothingDepth);
        pen->setPreTipDownWindowDuration(general->preTipDownWindowDuration);
    }
}

void NWPeripheral::addPen(std::shared_ptr<NWKestrelPen> pen) {
    // Must come before the push, since the move leaves `pen` empty. The pen must not be null.
    pen->takeFactsFrom(*this);
    penArray_.push_back(std::move(pen));
}

// Gives nullopt when the hardware revision chose no configuration, the device model is unknown, or
// the configuration has no entry for that device type.
std::optional<NWTipConfiguration> NWPeripheral::tipConfiguration() const {
    if (!configuration_ || !deviceTypeIdentifierString_) return std::nullopt;
    const auto found = configuration_->tipConfiguration.find(*deviceTypeIdentifierString_);
    if (found == configuration_->tipConfiguration.end()) return std::nullopt;
    return found->second;
}

std::optional<NWGeneralConfiguration> NWPeripheral::generalConfiguration() const {
    if (!configuration_ || !deviceTypeIdentifierString_) return std::nullopt;
    const auto found = configuration_->generalConfiguration.find(*deviceTypeIdentifierString_);
    if (found == configuration_->generalConfiguration.end()) return std::nullopt;
    return found->second;
}

NWPenMeasurementProfile NWPeripheral::measurementProfile() const { return measurementProfileAllowingDiff(true); }

// With diff, parameters that merely restate the base profile are left out. If the base holds x = 5
// and y = 3 and the device profile x = 5 and y = 7, only y = 7 is returned. An empty result can
// thus mean either that no profile was found or that nothing differs from the base.
NWPenMeasurementProfile NWPeripheral::measurementProfileAllowingDiff(bool diff) const {
    if (!configuration_ || !deviceTypeIdentifierString_) return {};
    const auto& profiles = configuration_->rpcMeasurementProfiles;
    const auto found = profiles.find(*deviceTypeIdentifierString_);
    if (found == profiles.end()) return {};
    // A copy, because the erasing below must not alter the stored profile.
    NWPenMeasurementProfile profile = found->second;
    const auto base = profiles.find(NWPenConfiguration::kBaseProfileKey);
    if (diff && base != profiles.end()) {
        for (const auto& reference : base->second) {
            std::erase_if(profile, [&](const NWPenMeasurementParameter& p) {
                return p.name() == reference.name() && p.value() == reference.value();
            });
        }
    }
    return profile;
}

// Searches the base profile rather than the device's own, so it also works when the device type is
// unknown. The first entry with this name and no UUIDString serves as the template.
std::optional<NWPenMeasurementParameter> NWPeripheral::measurementParameterNamed(const std::string& name,
                                                                                std::uint8_t value) const {
    if (configuration_) {
        const auto& profiles = configuration_->rpcMeasurementProfiles;
        const auto base = profiles.find(NWPenConfiguration::kBaseProfileKey);
        if (base != profiles.end()) {
            for (const auto& p : base->second) {
                if (p.name() != name || !p.UUIDString().empty()) continue;
                // The value is set on a copy; the stored base value is what
                // measurementProfileAllowingDiff() compares with.
                NWPenMeasurementParameter parameter = p;
                parameter.setValue(value);
                return parameter;
            }
        }
    }
    pf::logf(pf::LogLevel::Warning, "NWKestrelManager: no command for measurement parameter %s on hardware %s; not sent",
             name.c_str(), pf::printableForLog(hardwareVersion_).c_str());
    return std::nullopt;
}

// Depends on the configuration and environment_.sixOrLater alone, so an unknown device model still
// gets its rows.
std::optional<NWConnectionParameterRows> NWPeripheral::connectionParameterConfiguration() const {
    if (!configuration_) return std::nullopt;
    const auto found = configuration_->connectionParameters.find(environment_.sixOrLater ? "6.0" : "5.0");
    if (found == configuration_->connectionParameters.end()) return std::nullopt;
    return found->second;
}

} // namespace kestrel
