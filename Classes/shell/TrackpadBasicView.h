#pragma once
// A minimal trackpad surface that sends pointer moves straight over UDP, without the client,
// the handler or the sampling interval: each finger movement becomes one "MOVE" record
// (x and y "%0.2f", air mode 0, no modifiers) in one datagram to port 9093 of the host
// named by the setting kDestinationKey (loopback when absent). Nothing resets the last point
// at touch-down, so the first move of a new touch is measured from where the previous one
// ended. Nothing in the app creates it.
//
// Owns its socket, made on first use; replies only mark UDP as active. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "Classes/connection/LoopUdpSocket.h"
#include "platform/ui/View.h"

namespace trevlin {

class TrackpadBasicView final : public pf::View {
public:
    static constexpr const char* kDestinationKey = "BasicTrackpadHost";
    static constexpr const char* kDefaultDestination = "127.0.0.1";
    static constexpr std::uint16_t kPort = 9093;
    static constexpr pf::TimeInterval kSendTimeout = 5.0;

    explicit TrackpadBasicView(pf::Rect frame = {});
    ~TrackpadBasicView() override;

    void touchesBegan(const pf::TouchSet&, const pf::Event&) override {}
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;

    // The host the moves go to, as the settings name it now.
    static std::string destination();
    bool sendUDPData(const std::string& text);
    bool isUDPActive() const { return isUDPActive_; }

private:
    class Receiver;
    void connectToUDPServer();

    pf::Point prevRecordedTouchPoint_{};
    bool hasPrevRecordedTouchPoint_ = false;  // any point is one, (0, 0) too
    std::shared_ptr<LoopUdpSocket> writeSocketUDP_;
    bool isUDPActive_ = false;
};

} // namespace trevlin
