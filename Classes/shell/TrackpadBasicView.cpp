/*
 * Turns finger movement into text records sent as UDP datagrams. touchesMoved compares each point
 * with the stored one, formats the difference and passes it to sendUDPData, which creates the
 * socket on first use. Incoming data goes to Receiver, which only asks for the next datagram and
 * sets a flag on the view.
 */
#include "Classes/shell/TrackpadBasicView.h"

#include "Classes/connection/Utils.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Touch.h"
#include "platform/values/Text.h"

namespace trevlin {

// Replies keep the receive going and mark UDP active. The socket holds its delegate
// strongly, so this holds the view weakly.
class TrackpadBasicView::Receiver final : public LoopUdpSocketDelegate {
public:
    explicit Receiver(TrackpadBasicView& view) : view_(view.sharedAs<TrackpadBasicView>()) {}
    bool onUdpSocketDidReceiveDataWithTagFromHostPort(LoopUdpSocket& sock, const pf::Data&, std::int32_t,
                                                      const std::string&, std::uint16_t) override {
        sock.receiveWithTimeout(-1, 0);
        if (auto view = view_.lock()) view->isUDPActive_ = true;
        return true;
    }

private:
    std::weak_ptr<TrackpadBasicView> view_;
};

TrackpadBasicView::TrackpadBasicView(pf::Rect frame) : pf::View(frame) {}

TrackpadBasicView::~TrackpadBasicView() {
    // The socket is null if nothing was ever sent.
    if (writeSocketUDP_) writeSocketUDP_->close();
}

std::string TrackpadBasicView::destination() {
    return pf::UserDefaults::standardUserDefaults().stringForKey(kDestinationKey).value_or(kDefaultDestination);
}

void TrackpadBasicView::connectToUDPServer() {
    if (writeSocketUDP_) return;
    // Receiver gets its weak pointer through sharedAs, so the view must already have a shared
    // owner by the first send.
    writeSocketUDP_ = LoopUdpSocket::initWithDelegate(std::make_shared<Receiver>(*this));
    writeSocketUDP_->receiveWithTimeout(-1, 0);
}

bool TrackpadBasicView::sendUDPData(const std::string& text) {
    connectToUDPServer();
    // The host is looked up again for each record, so a changed setting applies from the next move
    // without a new socket.
    return writeSocketUDP_->sendData(pf::Data(text.begin(), text.end()), destination(), kPort, kSendTimeout, 0);
}

void TrackpadBasicView::touchesMoved(const pf::TouchSet& touches, const pf::Event&) {
    if (touches.empty()) return;
    const pf::Point loc = touches.front()->locationInView(this);
    const pf::Point d{loc.x - prevRecordedTouchPoint_.x, loc.y - prevRecordedTouchPoint_.y};
    // The very first point is only recorded. After that, going from (10, 20) to (13.5, 18) sends
    // "3.50" and "-2.00", and an unchanged point sends nothing.
    if (hasPrevRecordedTouchPoint_ && (d.x != 0 || d.y != 0)) {
        sendUDPData(Utils::getCommandString(
            {"MOVE", pf::formatC("%0.2f", d.x), pf::formatC("%0.2f", d.y), pf::formatC("%d", 0), ""}));
    }
    prevRecordedTouchPoint_ = loc;
    hasPrevRecordedTouchPoint_ = true;
}

} // namespace trevlin
