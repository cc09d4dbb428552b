#pragma once
// What the kit tells its host about pens, touches and peripherals. Every method is optional
// (the default does nothing) and receives the sending manager first; it may be null once the
// manager is gone. Messages arrive on the queue the delegate was added with (the host's on
// the main queue), in the order the kit sent them.

#include <memory>
#include <string>

namespace kestrel {

class NWKestrelManager;
class NWKestrelPen;
class NWKestrelEvent;
class NWPeripheral;

class NWKestrelDelegate {
public:
    using Manager = std::shared_ptr<NWKestrelManager>;
    using Pen = std::shared_ptr<NWKestrelPen>;
    using Event = std::shared_ptr<NWKestrelEvent>;
    using Peripheral = std::shared_ptr<NWPeripheral>;

    virtual ~NWKestrelDelegate() = default;

    virtual void kestrelManagerDidUpdateBluetoothState(const Manager&, int /*state*/) {}
    virtual void kestrelManagerDidDetectButtonDownForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDetectButtonUpForPen(const Manager&, const Event&, const Pen&) {}
    // The pen is null when the touch lost its pen.
    virtual void kestrelManagerDidChangeTouchTypeForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDiscoverNewPenWithName(const Manager&, const Pen&, const std::string& /*name*/) {}
    virtual void kestrelManagerDidSuggestDisablingGesturesForRegisteredViews(const Manager&) {}
    virtual void kestrelManagerDidSuggestEnablingGesturesForRegisteredViews(const Manager&) {}
    virtual void kestrelManagerWillConnectPen(const Manager&, const Pen&) {}
    virtual void kestrelManagerDidConnectPen(const Manager&, const Pen&) {}
    virtual void kestrelManagerDidDisconnectPen(const Manager&, const Pen&) {}
    virtual void kestrelManagerDidUpdatePen(const Manager&, const Pen&) {}
    virtual void kestrelManagerDidChangePressureWithoutMovingForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidChangePressureForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDetectLowBatteryForPen(const Manager&, const Pen&) {}
    virtual void kestrelManagerDidChangeDebugString(const Manager&, const std::string&) {}
    virtual void kestrelManagerDidDetectTipDownForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDetectTipUpForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDetectProximityEnterForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDetectProximityExitForPen(const Manager&, const Event&, const Pen&) {}
    virtual void kestrelManagerDidDiscoverPeripheral(const Manager&, const Peripheral&) {}
    virtual void kestrelManagerDidUpdatePeripheral(const Manager&, const Peripheral&) {}
};

} // namespace kestrel
