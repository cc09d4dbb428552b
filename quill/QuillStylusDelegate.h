#pragma once
// What a pen tells its link. Discovery messages come on the link's queue; input messages on
// the pen's parsing queue; both are the link's to hand on.

#include <cstdint>

namespace quill {

class QuillStylus;

class QuillStylusDelegate {
public:
    virtual ~QuillStylusDelegate() = default;
    virtual void quillStylusPressed(QuillStylus&) {}
    virtual void quillStylusReleased(QuillStylus&) {}
    virtual void quillStylusButton1Pressed(QuillStylus&) {}
    virtual void quillStylusButton1Released(QuillStylus&) {}
    virtual void quillStylusButton2Pressed(QuillStylus&) {}
    virtual void quillStylusButton2Released(QuillStylus&) {}
    virtual void quillStylusPressureUpdate(QuillStylus&, std::uint32_t /*pressure*/) {}
    virtual void quillStylusBatteryLevelUpdate(QuillStylus&, std::uint32_t /*percentage*/) {}
    virtual void quillStylusAccelerometerUpdate(QuillStylus&, float /*x*/, float /*y*/, float /*z*/) {}
    virtual void quillStylusServiceDiscoveryComplete(QuillStylus&) {}
    // The connected pen's services or characteristics could not be found: it cannot be used.
    virtual void quillStylusServiceDiscoveryFailed(QuillStylus&) {}
    virtual void quillStylusWishesToConnectPeripheral(QuillStylus&) {}
    virtual void quillStylusWishesToDisconnectPeripheral(QuillStylus&) {}
};

}  // namespace quill
