// The session's report block and the whole report around the stored blocks.
#include "analytics/TallyAgent.h"
#include "analytics/TallyGlobalVariableStorage.h"
#include "analytics/TallyNetworkUtil.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtil.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"

namespace tally {

namespace {
using P = TallyProtocolData;

constexpr std::uint16_t kFormatId = 29;
constexpr std::uint16_t kDeviceKindPad = 8;
constexpr std::uint16_t kDeviceKindPhone = 2;
// dataForSessions writes one of these kind numbers ahead of each identifier. A missing identifier
// is skipped rather than left blank, so the number is what tells the ones present apart.
constexpr std::uint16_t kIdentifierAdvertising = 7;
constexpr std::uint16_t kIdentifierVendor = 6;
constexpr std::uint16_t kIdentifierMac = 4;

// Writes a property as key, value and one byte obtained from the settings storage. That call takes
// the value first and the key second, the reverse of the order written here; both are strings, so
// swapping them would still compile.
void appendProperty(const std::string& key, const std::string& value, TallyGlobalVariableStorage& settings,
                    pf::Data& data) {
    P::appendString(key, data);
    P::appendString(value, data);
    P::appendByte(settings.updateIfTrackedAndChangedPropertyValue(value, key), data);
}
} // namespace

// Builds one session's block. The fixed fields carry no names, so their order and width are the
// format: adding, dropping or moving one append shifts everything behind it, and that includes the
// constant bytes and zero counts. Each list follows a 16-bit count, so it has to stay within 65535
// entries for the count and the entries to agree.
pf::Data TallySession::data() {
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    // Both are set before the size is written below, so the count includes them. Assigning by key
    // overwrites the earlier value, so building the block again adds no duplicates.
    sessionParams_["device.locale"] = locale_;
    sessionParams_["default.timezone"] = timeZone_;

    pf::Data data;
    P::appendUshort(kSerializationVersion, data);
    P::appendString(appVersion_, data);
    P::appendTimestamp(startTime_, data);
    P::appendLong(static_cast<std::uint64_t>(sessionLength()), data);
    P::appendLong(static_cast<std::uint64_t>(totalPauseIntervalMillis_), data);
    P::appendUshort(static_cast<std::uint16_t>(sessionParams_.size()), data);
    for (const auto& [key, value] : sessionParams_) appendProperty(key, value, *settings, data);
    P::appendString(locale_, data);
    P::appendString(timeZone_, data);
    P::appendByte(static_cast<std::uint8_t>(TallyNetworkUtil::networkStatus()), data);
    P::appendString(userID(), data);
    P::appendBoolean(true, data);
    P::appendDouble(latitude_, data);
    P::appendDouble(longitude_, data);
    P::appendFloat(accuracy_, data);
    P::appendInt(static_cast<std::uint32_t>(pageViewCount_), data);
    P::appendByte(0, data);
    P::appendByte(0, data);
    P::appendByte(static_cast<std::uint8_t>(gender_), data);
    // The flag tells a reader whether a timestamp follows; without an age the block goes straight
    // on to the event counts.
    P::appendBoolean(age_.has_value(), data);
    if (age_) P::appendTimestamp(age_, data);
    P::appendUshort(static_cast<std::uint16_t>(eventCounts_.size()), data);
    for (const auto& [name, count] : eventCounts_) {
        P::appendString(name, data);
        P::appendInt(static_cast<std::uint32_t>(count), data);
    }
    P::appendUshort(static_cast<std::uint16_t>(eventLog_.size()), data);
    for (const auto& event : eventLog_) event.appendTo(data, startTime_);
    P::appendBoolean(eventLogComplete_, data);
    // A pending crash counts as one more error in both numbers below. With a total of 12, 3 errors
    // kept in the list and a crash, the block says 13 in all and 4 records.
    const int crashEntries = crashReportData_ ? 1 : 0;
    // Counts come from stored files, which may hold any value: wrap as the field does.
    P::appendInt(static_cast<std::uint32_t>(std::int64_t{totalErrorCount_} + crashEntries), data);
    P::appendUshort(static_cast<std::uint16_t>(errors_.size() + crashEntries), data);
    // Starting from 0 gives a crash the ID 1 when the list is empty; after errors 3, 7 and 5 it
    // gets 8. The crash record goes last because its ID depends on the whole list. The sum is made
    // in 64 bits so that adding 1 to the largest 32-bit ID does not overflow.
    std::int32_t highestId = 0;
    for (const auto& error : errors_) {
        error.appendTo(data);
        highestId = std::max(highestId, error.errorID());
    }
    if (crashReportData_) TallyError::appendCrashRecord(static_cast<std::uint16_t>(std::int64_t{highestId} + 1), *crashReportData_, data);
    P::appendUshort(0, data);
    P::appendUshort(0, data);
    return data;
}

void TallySession::appendDeviceProperties(pf::Data& data) const {
    const auto settings = TallyGlobalVariableStorage::sharedInstance();
    const auto& device = pf::Device::current();
    const auto screen = device.screen();
    // Sorting the sides makes the result independent of how the device is held: 1136 by 640 and
    // 640 by 1136 both give width 640 and height 1136. The cast to long drops any fraction, so the
    // text is "640" without decimals.
    const auto shorter = static_cast<long>(std::min(screen.width, screen.height));
    const auto longer = static_cast<long>(std::max(screen.width, screen.height));
    const std::map<std::string, std::string> properties = {{"device.model.1", TallyUtil::devicePlatform()},
                                                           {"device.os.version", device.systemVersion()},
                                                           {"device.arch", "arm32"},
                                                           {"scr.width", std::to_string(shorter)},
                                                           {"scr.height", std::to_string(longer)}};
    P::appendUshort(static_cast<std::uint16_t>(properties.size()), data);
    for (const auto& [key, value] : properties) appendProperty(key, value, *settings, data);
}

// Puts a header, this session's device facts and the shared settings around the given blocks. App
// version, start time and identifiers are read from this object and the device while the report is
// built, whatever sessions the blocks describe.
pf::Data TallySession::dataForSessions(const std::vector<pf::Data>& blocks) {
    const auto storage = TallyGlobalVariableStorage::sharedInstance();
    // The launch options and origin sets below are counted and written from this one snapshot, so
    // each count matches its entries.
    const auto settings = storage->snapshot();
    // Locking keeps the delivery object alive until the report is done. If it is already gone, the
    // "ever sent" flag below is written as false.
    const auto delivery = delivery_.lock();

    pf::Data data;
    P::appendUshort(kFormatId, data);
    P::appendUshort(4, data);
    P::appendUshort(1, data);
    P::appendLong(0, data);
    P::appendUshort(0, data);
    P::appendUshort(TallyUtil::isIPad() ? kDeviceKindPad : kDeviceKindPhone, data);
    P::appendUshort(TallyAgent::kVersion, data);
    P::appendTimestamp(pf::Clock::now(), data);
    P::appendString(apiKey_, data);
    P::appendString(appVersion_, data);

    const auto advertising = TallyUtil::getTallyId();
    const auto vendor = TallyUtil::getIdentifierForVendor();
    const auto mac = TallyUtil::getMACUID();
    // The count has to match the three conditional writes that follow. Here getTallyId and
    // getMACUID return nothing, so it is 1 with a vendor identifier and 0 without.
    P::appendUshort(static_cast<std::uint16_t>((advertising ? 1 : 0) + (vendor ? 1 : 0) + (mac ? 1 : 0)), data);
    if (advertising) {
        P::appendUshort(kIdentifierAdvertising, data);
        P::appendString(*advertising, data);
    }
    if (vendor) {
        P::appendUshort(kIdentifierVendor, data);
        P::appendString(*vendor, data);
    }
    if (mac) {
        P::appendUshort(kIdentifierMac, data);
        P::appendShortData(*mac, data);
    }
    P::appendByte(0, data);
    P::appendBoolean(delivery && delivery->everSentReportSuccessfully(), data);
    P::appendBoolean(TallyUtil::isAdTrackingEnabled(), data);
    P::appendTimestamp(initialTimestamp(), data);
    P::appendTimestamp(startTime_, data);
    appendDeviceProperties(data);
    P::appendUshort(0, data);
    P::appendByte(0, data);

    P::appendUshort(static_cast<std::uint16_t>(settings.launchOptions.size()), data);
    for (const auto& [key, values] : settings.launchOptions) {
        P::appendString(key, data);
        P::appendUshort(static_cast<std::uint16_t>(values.size()), data);
        for (const auto& value : values) P::appendString(value, data);
    }
    P::appendUshort(static_cast<std::uint16_t>(settings.originSets.size()), data);
    for (const auto& [name, parameters] : settings.originSets) {
        P::appendString(name, data);
        P::appendUshort(static_cast<std::uint16_t>(parameters.size()), data);
        for (const auto& [key, value] : parameters) {
            P::appendString(key, data);
            P::appendString(value, data);
        }
    }
    // Blocks are joined in the given order with no length between them, so a reader finds the next
    // one only by parsing the current one to its end.
    P::appendUshort(static_cast<std::uint16_t>(blocks.size()), data);
    for (const auto& block : blocks) data.insert(data.end(), block.begin(), block.end());
    const auto cookies = storage->persistentCookiesMap();
    P::appendUshort(static_cast<std::uint16_t>(cookies.size()), data);
    for (const auto& [key, value] : cookies) {
        P::appendShortData(key, data);
        P::appendShortData(value, data);
    }
    // The checksum is worked out before appendInt adds it, so it covers every byte ahead of it but
    // not itself. It has to stay the last append, or later bytes would go unchecked.
    P::appendInt(TallyUtil::dataChecksum(data), data);
    return data;
}

} // namespace tally
