#pragma once
// One logged event of a session: a name, up to ten parameters (strings or numbers), its
// creation time and, for a timed event, its end. Owned by its session and touched only on
// the session queue. Archived as a dictionary value (toValue / fromValue).

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/TallyProtocolData.h"
#include "platform/values/Value.h"

namespace tally {

class TallyEvent final {
public:
    static constexpr std::size_t kMaxParameters = 10;

    // Started now, numbered by the process's event counter.
    TallyEvent(std::string name, bool timed, const pf::Dictionary& parameters);

    const std::string& name() const { return name_; }
    const pf::Date& started() const { return started_; }
    const TallyDate& ended() const { return ended_; }
    void setEnded(const TallyDate& ended) { ended_ = ended; }
    bool timed() const { return timed_; }
    bool automaticallyEnded() const { return automaticallyEnded_; }
    void setAutomaticallyEnded(bool value) { automaticallyEnded_ = value; }
    const pf::Dictionary& parameters() const { return parameters_; }
    int eventLogId() const { return eventLogId_; }

    // A new number from the process's event counter.
    void updateID();
    // Merges string and number entries over the current ones; a result of more than ten
    // entries leaves the parameters as they were.
    void updateParameters(const pf::Dictionary& parameters);

    bool isUnterminated() const { return timed_ && !ended_; }
    std::int32_t startOffsetFromSessionStart(const pf::Date& sessionStart) const;
    std::int32_t duration() const;
    // The event's report record, its start offset relative to the session's start.
    void appendTo(pf::Data& data, const pf::Date& sessionStart) const;

    pf::Value toValue() const;
    // Nothing for a value that is not an archived event.
    static std::optional<TallyEvent> fromValue(const pf::Value& value);

    // Text as a session keeps it: as much as the report carries (255 UTF-16 units), in a
    // form the archive holds.
    static std::string keptText(std::string_view text);

    // Decimal text for numbers, the text itself for strings.
    static std::string describe(const pf::Value& value);

private:
    TallyEvent() = default;

    std::string name_;
    pf::Date started_;
    TallyDate ended_;
    bool timed_ = false;
    bool automaticallyEnded_ = false;
    pf::Dictionary parameters_;
    int eventLogId_ = 0;
};

} // namespace tally
