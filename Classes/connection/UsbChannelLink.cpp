/*
 * Makes the USB object on the first call that can and hands it the delegate; later calls keep both
 * as they are.
 */
#include "Classes/connection/UsbChannelLink.h"

#include "platform/values/Log.h"

namespace trevlin {

bool UsbChannelLink::ensure(const std::weak_ptr<USBConnectivityDelegate>& delegate) {
    if (connectivity_) return true;
    if (make_) connectivity_ = make_();
    if (!connectivity_) {
        pf::logf(pf::LogLevel::Warning, "No USB channel available");
        return false;
    }
    connectivity_->setDelegate(delegate);
    return true;
}

} // namespace trevlin
