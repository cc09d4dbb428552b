#pragma once
// One recorded error of a session: the caller's id and message, the exception or error
// text, its kind and an optional live crash log. Owned by its session, touched only on the
// session queue. Archived as a dictionary value.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace tally {

class TallyError final {
public:
    enum Type : std::int32_t { kErrorObject = 1, kException = 2, kCrash = 3 };

    // Dated now, numbered by the process's error counter.
    static TallyError errorWithString(std::string errorString, std::string message, std::string exceptionString,
                                      std::int32_t errorType, pf::Data reportData);

    std::int32_t errorID() const { return errorID_; }
    const pf::Date& date() const { return date_; }
    const std::string& errorString() const { return errorString_; }
    const std::string& errorMessage() const { return errorMessage_; }
    const std::string& exceptionString() const { return exceptionString_; }
    std::int32_t errorType() const { return errorType_; }
    const pf::Data& reportData() const { return reportData_; }

    void appendTo(pf::Data& data) const;
    std::string description() const;

    pf::Value toValue() const;
    static std::optional<TallyError> fromValue(const pf::Value& value);

    // The record of a crash log travelling as an extra error.
    static void appendCrashRecord(std::uint16_t id, const pf::Data& crashLog, pf::Data& data);

private:
    TallyError() = default;

    std::int32_t errorID_ = 0;
    pf::Date date_;
    std::string errorString_;
    std::string errorMessage_;
    std::string exceptionString_;
    std::int32_t errorType_ = 0;
    pf::Data reportData_;
};

} // namespace tally
