#pragma once
// The hub's view of the hardware volume buttons and the volume pop-up: capture runs while
// the setting is on and the app is in front. Main thread only.

namespace trevlin {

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
