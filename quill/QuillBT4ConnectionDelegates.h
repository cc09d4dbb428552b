#pragma once
// What the pen link tells the SDK's facade, always on the main queue: discovery and
// connection events, and the main pen's input.

#include <cstdint>
#include <memory>

namespace quill {

class QuillStylus;

class QuillStylusConnectionDelegate {
public:
    virtual ~QuillStylusConnectionDelegate() = default;
    virtual void quillStylusDiscovered(const std::shared_ptr<QuillStylus>&) {}
    virtual void quillStylusPairing(const std::shared_ptr<QuillStylus>&) {}
    virtual void quillStylusConnected(const std::shared_ptr<QuillStylus>&) {}
    virtual void quillStylusDisconnected(const std::shared_ptr<QuillStylus>&) {}
    virtual void quillStylusWillDisconnect(const std::shared_ptr<QuillStylus>&) {}
    virtual void quillStylusUnsupported() {}
    virtual void quillStylusDiscoveryCancelled() {}
};

class QuillStylusStateDelegate {
public:
    virtual ~QuillStylusStateDelegate() = default;
    virtual void quillStylusPressed() {}
    virtual void quillStylusReleased() {}
    virtual void quillStylusButton1Pressed() {}
    virtual void quillStylusButton1Released() {}
    virtual void quillStylusButton2Pressed() {}
    virtual void quillStylusButton2Released() {}
    virtual void quillStylusPressureUpdate(std::uint32_t /*pressure*/) {}
    virtual void quillStylusBatteryLevelUpdate(const std::shared_ptr<QuillStylus>&, std::uint32_t /*percentage*/) {}
};

}  // namespace quill
