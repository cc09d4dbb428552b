#pragma once
// One measurement parameter of the pen's pressure sensing: a one-byte value sent to the pen
// service, either as a numbered command or as a write to its own characteristic (`UUIDString`
// set, command 0). The range is documentation only; the pen takes the byte as it is.

#include <cstdint>
#include <string>
#include <vector>

#include "NWKestrelManager/NWRPCOperation.h"

namespace kestrel {

class NWPenMeasurementParameter final : public NWRPCOperation {
public:
    static constexpr const char* kPenServiceUUIDString = "0000AC70-5FD4-11E1-9651-0002A5D5C51B";

    NWPenMeasurementParameter(std::string name, std::uint32_t command, pf::Data data, std::uint32_t minValue,
                              std::uint32_t maxValue);

    static NWPenMeasurementParameter parameterWithName(std::string name, std::uint32_t command, std::uint8_t value);
    static NWPenMeasurementParameter boolParameterWithName(std::string name, std::uint32_t command, std::uint8_t value);
    // By characteristic: "XXXX" becomes 0000XXXX-5FD4-11E1-9651-0002A5D5C51B.
    static NWPenMeasurementParameter parameterWithNameUUIDString(std::string name, const std::string& shortUUID,
                                                                 std::uint8_t value);

    std::uint8_t value() const { return data().empty() ? 0 : data().front(); }
    void setValue(std::uint8_t value) { setData({value}); }
    std::uint32_t minValue() const { return minValue_; }
    std::uint32_t maxValue() const { return maxValue_; }

    // "c: %d v: %d n:%@"
    std::string description() const;

    // The block of one "batchMP" command: the count, then from the last parameter to the
    // first each one's value and command byte.
    static pf::Data batchData(const std::vector<NWPenMeasurementParameter>& parameters);

private:
    std::uint32_t minValue_ = 0;
    std::uint32_t maxValue_ = 255;
};

using NWPenMeasurementProfile = std::vector<NWPenMeasurementParameter>;

} // namespace kestrel
