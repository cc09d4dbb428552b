#pragma once
// The settings the Client reads from the standard store, read in one go so that each
// connection step works from one consistent copy. Key names are the stored ones.

#include <cstdint>
#include <string>

namespace trevlin {

struct ClientSettings final {
    static constexpr const char* kComputerName = "ComputerName";
    static constexpr const char* kAutoWakeServerOn = "AutoWakeServerOn";
    static constexpr const char* kUseUDP = "UseUDP";
    static constexpr const char* kIncludesPeerToPeer = "IncludesPeerToPeer";
    static constexpr const char* kBluetoothIsPrimaryConnection = "BluetoothIsPrimaryConnection";
    static constexpr const char* kIncludesUSB = "IncludesUSB";
    static constexpr const char* kUseIP = "UseIP";
    static constexpr const char* kUsePort = "UsePort";
    static constexpr const char* kPeerToPeerWarningMessage = "PeerToPeerWarningMessage";
    static constexpr const char* kServerHistory = "ServerHistory";

    std::string computerName;
    bool autoWakeServer = true;  // on when never set
    bool useUDP = false;
    bool includesPeerToPeer = false;
    bool connectWithBluetooth = false;
    bool includesUSB = false;
    std::string useIP;
    std::string usePort;
    std::int32_t usePortNumber = 0;  // the port text's leading number

    static ClientSettings load();

    // Both fixed-address texts present and non-empty.
    bool hasFixedAddress() const { return !useIP.empty() && !usePort.empty(); }
};

} // namespace trevlin
