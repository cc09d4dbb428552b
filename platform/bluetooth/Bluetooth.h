#pragma once
// The Bluetooth LE layer: a stack makes peripheral managers (PeripheralManager.h) and
// central managers (CentralManager.h); each manager calls its delegate on the executor it
// was given. The only stack so far is the simulated radio (AirBluetooth.h); a real one
// would implement this interface beside it. Folder: platform/bluetooth (wire format of the
// simulated air in AIR.md).

#include <memory>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dispatch/Executor.h"

namespace pf {

class Bluetooth {
public:
    virtual ~Bluetooth() = default;

    // A manager reports its first state soon after it is made.
    virtual std::shared_ptr<PeripheralManager> makePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                                     Executor executor) = 0;
    virtual std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                               Executor executor,
                                                               CentralManagerOptions options = {}) = 0;

    // This device's radio: the simulated air named by $TREVLIN_AIR (unsupported without it).
    static std::shared_ptr<Bluetooth> shared();
};

} // namespace pf
