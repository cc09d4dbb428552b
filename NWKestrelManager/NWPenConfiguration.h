#pragma once
// The per-hardware-family configuration of a pen (built by connect_h_cfg, connect_d_cfg and
// connect_a_cfg): measurement profiles, tip and general settings per host device class, and
// the connection parameters per power state they share. A plain value; tables keyed by the
// device class strings of NWPeripheral::deviceTypeIdentifierStringForCurrentDevice().

#include <cstdint>
#include <map>
#include <string>

#include "NWKestrelManager/NWPenMeasurementParameter.h"

namespace kestrel {

struct NWTipRecord {
    int ADCOffset = 0;
    int ADCScale = 0;
    int tipThreshold = 0;
    float tipDiameterScale = 0;
    float tipDiameterOffset = 0;
    std::string identifier;
};

struct NWTipConfiguration {
    std::map<std::string, NWTipRecord> tipDictionary;  // tip name ("R1" .. "B3") -> record
};

struct NWGeneralConfiguration {
    unsigned penPressureSmoothingDepth = 0;
    unsigned preTipDownWindowDuration = 0;
    bool touchDetect = false;
    bool pressure = false;
};

struct NWConnectionParameters {
    std::uint16_t minConnectionInterval = 0;
    std::uint16_t maxConnectionInterval = 0;
    std::uint16_t slaveLatency = 0;
    std::uint16_t connectionTimeout = 0;
    bool operator==(const NWConnectionParameters&) const = default;
};

// power-state name ("NWKestrelPowerStateActive" ...) -> row
using NWConnectionParameterRows = std::map<std::string, NWConnectionParameters>;

struct NWPenConfiguration {
    static constexpr const char* kBaseProfileKey = "base";

    std::map<std::string, NWPenMeasurementProfile> rpcMeasurementProfiles;  // class or "base" -> profile
    std::map<std::string, NWConnectionParameterRows> connectionParameters;  // "5.0" / "6.0" -> rows
    std::map<std::string, NWTipConfiguration> tipConfiguration;
    std::map<std::string, NWGeneralConfiguration> generalConfiguration;
};

// The device classes, in the order the tables list them.
inline constexpr const char* kNWDeviceClasses[] = {"iPad 1",   "iPhone 4S",        "iPad 3",   "iPhone 5",
                                                   "iPad mini", "iPad mini retina", "iPad Air", "iPhone 6",
                                                   "iPhone 6 Plus", "iPad Air 2"};
inline constexpr std::size_t kNWDeviceClassCount = 10;

} // namespace kestrel
