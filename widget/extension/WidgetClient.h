#pragma once
// The widget deliverable's third client class, which nothing in the widget creates: it only
// opens a run-loop socket to "localhost" port 9091 with a 5 s time-out and ignores what
// follows. The socket reports to it on the main run loop; the delegate is not owned.
// Main thread only.

#include <memory>

#include "Classes/connection/socket/LoopSocket.h"
#include "Classes/connection/socket/LoopSocketDelegate.h"

namespace trevlin::widget {

class WidgetClientDelegate {
public:
    virtual ~WidgetClientDelegate() = default;
};

class WidgetClient final : public LoopSocketDelegate, public std::enable_shared_from_this<WidgetClient> {
public:
    static constexpr const char* kHost = "localhost";
    static constexpr std::uint16_t kPort = 9091;
    static constexpr double kConnectTimeout = 5.0;

    void connectToServer();
    void connectionFailed() {}

    void setDelegate(std::weak_ptr<WidgetClientDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<LoopSocket> socket() const { return socket_; }

private:
    std::shared_ptr<LoopSocket> socket_;
    std::weak_ptr<WidgetClientDelegate> delegate_;
};

} // namespace trevlin::widget
