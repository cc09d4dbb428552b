#pragma once
// The hub's view of the hardware volume buttons and the volume display: capture runs while
// the setting is on and the app is in front. VolumeHost is what the hub offers them: the
// view the volume indicator goes into, and the presentation remote's slide step, which a
// volume button takes over in presentation mode. Main thread only.

#include <memory>

namespace pf {
class View;
}

namespace trevlin {

class VolumeHost {
public:
    virtual ~VolumeHost() = default;
    virtual std::shared_ptr<pf::View> volumeIndicatorParent() = 0;
    // Steps the slides when a presentation remote is on screen; false (and nothing sent)
    // otherwise.
    virtual bool sendPresentationAdvance(bool next) = 0;
};

class VolumeSurface {
public:
    virtual ~VolumeSurface() = default;

    virtual bool isCapturing() const = 0;
    virtual void startCapture() = 0;
    virtual void stopCapture() = 0;
    // The server reported a new volume (the handler's audioVolume()).
    virtual void gotAudioVolumeChange() = 0;
};

} // namespace trevlin
