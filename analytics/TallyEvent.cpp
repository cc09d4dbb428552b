/*
 * Keeps an event's parameters within bounds, works out its times in milliseconds and turns it into
 * a report record or an archive dictionary. Parameters are filtered and shortened as they are
 * merged, so the report writes them as held. The start offset is worked out when the report is
 * written, from the session start passed in. An event restored by fromValue keeps its archived
 * number and takes none from the counter.
 */
#include "analytics/TallyEvent.h"

#include <algorithm>
#include <limits>

#include "analytics/TallyArchive.h"
#include "analytics/TallyAutoIncrement.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Text.h"

namespace tally {

namespace {
// Decides which values updateParameters merges: raw bytes and containers fall to the default and
// are skipped, without refusing the entries beside them.
bool isStringOrNumber(const pf::Value& value) {
    switch (value.type()) {
    case pf::Value::Type::String:
    case pf::Value::Type::Integer:
    case pf::Value::Type::Real:
    case pf::Value::Type::Bool:
        return true;
    default:
        return false;
    }
}
} // namespace

TallyEvent::TallyEvent(std::string name, bool timed, const pf::Dictionary& parameters)
    : name_(std::move(name)), started_(pf::Clock::now()), timed_(timed) {
    // The map is empty at this point, so a set over the limit leaves the event with no parameters.
    // The event is still made and numbered.
    updateParameters(parameters);
    updateID();
}

void TallyEvent::updateID() { eventLogId_ = TallyAutoIncrement::sharedInstance().nextCountFor(TallyAutoIncrement::kEventCounter); }

void TallyEvent::updateParameters(const pf::Dictionary& parameters) {
    if (parameters.empty()) return;
    // Merging into a copy lets a result over the limit be dropped whole. The count is that of the
    // merged map: with 8 held, three entries of which two replace held keys give 9 and are kept,
    // while three new ones give 11 and change nothing.
    pf::Dictionary merged = parameters_;
    for (const auto& [key, value] : parameters) {
        if (!isStringOrNumber(value)) continue;
        const auto* text = value.asString();
        // Keys are shortened before they are stored, so two long keys with the same kept part
        // become one entry and the later one wins. Numbers keep their type.
        merged[keptText(key)] = text ? pf::Value(keptText(*text)) : value;
    }
    if (merged.size() <= kMaxParameters) parameters_ = std::move(merged);
}

namespace {
// The fields are signed 32-bit: a span the wall clock set back made negative is taken as 0,
// and one past the field's reach holds its largest value rather than wrap.
std::int32_t fieldMillis(std::int64_t millis) {
    // The clamp works in 64 bits, ahead of the cast: -250 becomes 0 and 3000000000 becomes
    // 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(millis, 0, std::numeric_limits<std::int32_t>::max()));
}
} // namespace

std::int32_t TallyEvent::startOffsetFromSessionStart(const pf::Date& sessionStart) const {
    return fieldMillis(TallyProtocolData::timeIntervalFrom(sessionStart, started_));
}

std::int32_t TallyEvent::duration() const {
    // An untimed event and a timed one still running both give 0, the same as an event that ended
    // at once.
    if (!timed_ || !ended_) return 0;
    return fieldMillis(TallyProtocolData::timeIntervalFrom(started_, ended_));
}

std::string TallyEvent::keptText(std::string_view text) {
    // The cut comes after the conversion, so the limit holds for the text as it is stored.
    return std::string(TallyProtocolData::limitStringLength(TallyArchive::archivableText(text)));
}

std::string TallyEvent::describe(const pf::Value& value) {
    if (const auto* text = value.asString()) return *text;
    // Seventeen significant digits let a double be read back exactly, at the price of forms such
    // as 0.10000000000000001 for 0.1.
    if (const auto* real = value.asReal()) return pf::formatC("%.17g", *real);
    return std::to_string(value.integerValue());
}

void TallyEvent::appendTo(pf::Data& data, const pf::Date& sessionStart) const {
    TallyProtocolData::appendUshort(static_cast<std::uint16_t>(eventLogId_), data);
    TallyProtocolData::appendString(name_, data);
    // The count goes ahead of the pairs because nothing marks their end.
    TallyProtocolData::appendUshort(static_cast<std::uint16_t>(parameters_.size()), data);
    for (const auto& [key, value] : parameters_) {
        TallyProtocolData::appendString(key, data);
        TallyProtocolData::appendString(describe(value), data);
    }
    TallyProtocolData::appendLong(static_cast<std::uint64_t>(std::int64_t{startOffsetFromSessionStart(sessionStart)}), data);
    TallyProtocolData::appendLong(static_cast<std::uint64_t>(std::int64_t{duration()}), data);
}

pf::Value TallyEvent::toValue() const {
    pf::Dictionary archive{{"name", name_},
                           {"started", TallyArchive::dateValue(started_)},
                           {"timed", timed_},
                           {"parameters", parameters_},
                           {"automaticallyEnded", automaticallyEnded_},
                           {"eventLogId", eventLogId_}};
    // A missing "ended" entry is how the archive tells that no end was set; fromValue reads it
    // back as an unset date.
    if (ended_) archive["ended"] = TallyArchive::dateValue(*ended_);
    return archive;
}

std::optional<TallyEvent> TallyEvent::fromValue(const pf::Value& value) {
    const auto* name = value["name"].asString();
    const auto started = TallyArchive::dateIn(value["started"]);
    if (!name || !started) return std::nullopt;
    TallyEvent event;
    event.name_ = *name;
    event.started_ = *started;
    event.ended_ = TallyArchive::dateIn(value["ended"]);
    event.timed_ = value["timed"].boolValue();
    event.automaticallyEnded_ = value["automaticallyEnded"].boolValue();
    if (const auto* parameters = value["parameters"].asDictionary()) event.parameters_ = *parameters;
    event.eventLogId_ = static_cast<int>(value["eventLogId"].integerValue());
    return event;
}

} // namespace tally
