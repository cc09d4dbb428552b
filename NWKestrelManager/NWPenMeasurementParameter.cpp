/*
 * Builds one-byte parameters for the pen service and packs lists of them into a single block. The
 * factories differ in the range they record and in whether the parameter is addressed by a command
 * number or by a characteristic of its own. Packing uses the command byte and the value, not the
 * UUID.
 */
#include "NWKestrelManager/NWPenMeasurementParameter.h"

#include "NWKestrelManager/NWDataHelper.h"

namespace kestrel {

NWPenMeasurementParameter::NWPenMeasurementParameter(std::string name, std::uint32_t command, pf::Data data,
                                                     std::uint32_t minValue, std::uint32_t maxValue)
    : NWRPCOperation(std::move(name), command, std::move(data), kPenServiceUUIDString, 0, true),
      minValue_(minValue),
      maxValue_(maxValue) {}

NWPenMeasurementParameter NWPenMeasurementParameter::parameterWithName(std::string name, std::uint32_t command,
                                                                       std::uint8_t value) {
    return NWPenMeasurementParameter(std::move(name), command, {value}, 0, 255);
}

NWPenMeasurementParameter NWPenMeasurementParameter::boolParameterWithName(std::string name, std::uint32_t command,
                                                                           std::uint8_t value) {
    return NWPenMeasurementParameter(std::move(name), command, {value}, 0, 1);
}

NWPenMeasurementParameter NWPenMeasurementParameter::parameterWithNameUUIDString(std::string name,
                                                                                 const std::string& shortUUID,
                                                                                 std::uint8_t value) {
    // Command 0 goes with addressing by characteristic. The four digits are pasted in unchecked,
    // so "AC8C" gives 0000AC8C-5FD4-11E1-9651-0002A5D5C51B.
    NWPenMeasurementParameter parameter(std::move(name), 0, {value}, 0, 255);
    parameter.setUUIDString("0000" + shortUUID + "-5FD4-11E1-9651-0002A5D5C51B");
    return parameter;
}

std::string NWPenMeasurementParameter::description() const {
    return "c: " + std::to_string(command()) + " v: " + std::to_string(value()) + " n:" + name();
}

pf::Data NWPenMeasurementParameter::batchData(const std::vector<NWPenMeasurementParameter>& parameters) {
    pf::Data block;
    for (const auto& parameter : parameters) {
        // The pushes run in the reverse of the layout declared in the header, so that layout holds
        // only if push8 puts each new byte in front.
        NWDataHelper::push8(static_cast<std::uint8_t>(parameter.command()), block);
        NWDataHelper::push8(parameter.value(), block);
    }
    // The count is a single byte, so one block can describe at most 255 parameters.
    NWDataHelper::push8(static_cast<std::uint8_t>(parameters.size()), block);
    return block;
}

} // namespace kestrel
