/*
 * Builds error records, writes them into a report's bytes and converts them to and from the
 * dictionary that is archived. Logged errors and bare crash logs go through the same helper, so
 * both have one record layout. An error from errorWithString takes its number and date at that
 * moment, while one restored by fromValue keeps what was archived and leaves the counter alone.
 */
#include "analytics/TallyError.h"

#include "analytics/TallyArchive.h"
#include "analytics/TallyAutoIncrement.h"
#include "analytics/TallyProtocolData.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
// The order of the appends is the layout: id, time, three strings, type byte, then a flag byte
// telling whether a report follows. An empty report ends the record at flag 0, with nothing after
// it.
void appendRecord(std::uint16_t id, const pf::Date& date, std::string_view errorString, std::string_view message,
                  std::string_view exceptionString, std::int32_t type, const pf::Data& report, pf::Data& data) {
    TallyProtocolData::appendUshort(id, data);
    TallyProtocolData::appendTimestamp(date, data);
    TallyProtocolData::appendString(errorString, data);
    TallyProtocolData::appendString(message, data);
    TallyProtocolData::appendString(exceptionString, data);
    TallyProtocolData::appendByte(static_cast<std::uint8_t>(type), data);
    if (report.empty()) {
        TallyProtocolData::appendByte(0, data);
    } else {
        TallyProtocolData::appendByte(1, data);
        TallyProtocolData::appendLargeData(report, data);
    }
}
} // namespace

TallyError TallyError::errorWithString(std::string errorString, std::string message, std::string exceptionString,
                                       std::int32_t errorType, pf::Data reportData) {
    TallyError error;
    error.errorID_ = TallyAutoIncrement::sharedInstance().nextCountFor(TallyAutoIncrement::kErrorCounter);
    error.date_ = pf::Clock::now();
    error.errorString_ = std::move(errorString);
    error.errorMessage_ = std::move(message);
    error.exceptionString_ = std::move(exceptionString);
    error.errorType_ = errorType;
    error.reportData_ = std::move(reportData);
    return error;
}

void TallyError::appendTo(pf::Data& data) const {
    // The record has room for the low 16 bits of the number: 65537 goes out as 1, while the
    // archive and description() keep it whole.
    appendRecord(static_cast<std::uint16_t>(errorID_), date_, errorString_, errorMessage_, exceptionString_,
                 errorType_, reportData_, data);
}

void TallyError::appendCrashRecord(std::uint16_t id, const pf::Data& crashLog, pf::Data& data) {
    // The id comes from the caller, so no counter number is used up. The three texts are empty and
    // the time is that of writing the record.
    appendRecord(id, pf::Clock::now(), {}, {}, {}, kCrash, crashLog, data);
}

std::string TallyError::description() const {
    return pf::formatC("errorLogId[%d] errorTime[%.3f] errorId[%s] errorMessage[%s] exception[%s] type[%d]", errorID_,
                       date_.unixTime(), errorString_.c_str(), errorMessage_.c_str(), exceptionString_.c_str(),
                       errorType_);
}

pf::Value TallyError::toValue() const {
    return pf::Dictionary{{"errorID", errorID_},         {"date", TallyArchive::dateValue(date_)},
                          {"errorString", errorString_}, {"errorMessage", errorMessage_},
                          {"exceptionString", exceptionString_}, {"errorType", errorType_},
                          {"reportData", reportData_}};
}

std::optional<TallyError> TallyError::fromValue(const pf::Value& value) {
    // The date is the one entry that must be there. A text or report that is missing or of another
    // type just leaves its field empty.
    const auto date = TallyArchive::dateIn(value["date"]);
    if (!date) return std::nullopt;
    TallyError error;
    error.errorID_ = static_cast<std::int32_t>(value["errorID"].integerValue());
    error.date_ = *date;
    if (const auto* text = value["errorString"].asString()) error.errorString_ = *text;
    if (const auto* text = value["errorMessage"].asString()) error.errorMessage_ = *text;
    if (const auto* text = value["exceptionString"].asString()) error.exceptionString_ = *text;
    error.errorType_ = static_cast<std::int32_t>(value["errorType"].integerValue());
    if (const auto* bytes = value["reportData"].asData()) error.reportData_ = *bytes;
    return error;
}

} // namespace tally
