#include "widget/extension/WidgetClient.h"

namespace trevlin::widget {

void WidgetClient::connectToServer() {
    socket_ = LoopSocket::initWithDelegate(weak_from_this());
    // Whether the attempt could start is not acted on: nothing follows up on this client.
    socket_->connectToHost(kHost, kPort, kConnectTimeout);
}

} // namespace trevlin::widget
