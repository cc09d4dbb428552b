/*
 * Creates the link on demand; after a failed attempt the next call tries again.
 */
#include "Classes/connection/ClientBluetoothLink.h"

#include "platform/values/Log.h"

namespace trevlin {

bool ClientBluetoothLink::ensure(const std::weak_ptr<BluetoothConnectivityDelegate>& delegate) {
    // Once a link exists, the delegate passed in is ignored.
    if (connectivity_) return true;
    if (make_) connectivity_ = make_();
    if (!connectivity_) {
        pf::logf(pf::LogLevel::Warning, "No Bluetooth LE link available");
        return false;
    }
    connectivity_->setDelegate(delegate);
    return true;
}

} // namespace trevlin
