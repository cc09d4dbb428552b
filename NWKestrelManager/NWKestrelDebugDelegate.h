#pragma once
// The engine's raw readings, for a delegate that also implements this interface beside
// NWKestrelDelegate (the fan-out hands these only to such delegates). The first argument
// is the engine; every method is optional.

#include <cstdint>
#include <memory>

namespace kestrel {

class NWKestrelPenConnectionManager;
class NWKestrelPen;
class NWKestrelEvent;
class NWPeripheral;

class NWKestrelDebugDelegate {
public:
    using Engine = std::shared_ptr<NWKestrelPenConnectionManager>;

    virtual ~NWKestrelDebugDelegate() = default;

    virtual void kestrelConnectionManagerDidUpdateRawPressureValueForPeripheral(const Engine&, std::uint32_t,
                                                                               const std::shared_ptr<NWPeripheral>&) {}
    virtual void kestrelConnectionManagerDidUpdateDebugValueForPeripheral(const Engine&, std::int8_t,
                                                                         const std::shared_ptr<NWPeripheral>&) {}
    virtual void kestrelConnectionManagerDidReceivePenRPCDataForPeripheral(const Engine&, std::uint8_t,
                                                                          const std::shared_ptr<NWPeripheral>&) {}
    virtual void kestrelConnectionManagerDidReceiveDeviceRPCDataForPeripheral(const Engine&, std::uint8_t,
                                                                             const std::shared_ptr<NWPeripheral>&) {}
    virtual void kestrelConnectionManagerDidUpdateRSSIForPeripheral(const Engine&, std::uint8_t, const std::shared_ptr<NWPeripheral>&) {}
    virtual void kestrelConnectionManagerDidDetectTipLocationChangeForPen(const Engine&,
                                                                         const std::shared_ptr<NWKestrelEvent>&,
                                                                         const std::shared_ptr<NWKestrelPen>&) {}
};

} // namespace kestrel
