#pragma once
// The full-screen touch surface of the trackpad screen. It turns touches into pointer
// moves (sampled, sent as deltas so nothing is lost between samples), taps and double taps,
// tap-and-drag with optional drag lock, the on-screen buttons, force clicks, two-finger
// right clicks, scrolling (scroll pad and two fingers), pinch zoom, the scroll-pad tap and
// the multi-finger swipes, taps, drag, pinch and spread.
//
// Moves, scrolls and clicks go to the delegate (the hub); zoom, scroll tap, gestures and
// the three-finger drag go to the protocol handler directly. Neither, nor the client, is
// owned (weak). Timers are delayed calls on the main run loop, so a ManualClock drives
// them. Main thread only.

#include <memory>

#include "platform/Clock.h"
#include "platform/Geometry.h"
#include "platform/ui/View.h"

namespace trevlin {

class Client;
class CorvaneProtocolHandler;
class TrackpadDelegate;

class TrackpadView final : public pf::View {
public:
    static std::shared_ptr<TrackpadView> create(pf::Rect frame);

    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler, std::weak_ptr<Client> client);
    std::shared_ptr<Client> getClient() const;
    void setViewController(std::weak_ptr<TrackpadDelegate> viewController);

    // Moves closer together than this (seconds) are merged into the next one.
    void setSamplingInterval(pf::TimeInterval seconds);
    // Height of the keyboard surface below the pad (0: none); lays the pad out again.
    void setBottomViewHeight(double height);
    bool isKeyboardControllerVisible() const;
    // Lays the pad out for the current orientation.
    void setViewHorizontal(bool horizontal);
    // Re-reads the trackpad settings and rebuilds the gesture recognizers.
    void updatePrefsForView();
    // Adds `view` (the media panel) under the buttons, scroll pad and arrows.
    void addToMainView(const std::shared_ptr<pf::View>& view);

    bool isLeftMouseButtonDown() const;
    bool isRightMouseButtonDown() const;
};

} // namespace trevlin
