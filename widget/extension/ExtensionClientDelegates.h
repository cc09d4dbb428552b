#pragma once
// The four listeners of the UI-less client. Every message is optional (default bodies do
// nothing); all come on the main thread.

#include <string>

#include "platform/image/Image.h"

namespace trevlin::widget {

class ExtensionClientDelegate {
public:
    virtual ~ExtensionClientDelegate() = default;
    virtual void setConnectionStatus(const std::string& /*status*/) {}
    virtual void failWithError(const std::string& /*error*/, const std::string& /*message*/) {}
    virtual void didConnect() {}
    virtual void switchedToMode(int /*mode*/) {}
};

class ExtensionMediaDelegate {
public:
    virtual ~ExtensionMediaDelegate() = default;
    virtual void setMediaIconImage(const pf::ImagePtr& /*image*/) {}
    virtual void updatePlayerState() {}
    virtual void updateTrackInfo() {}
    virtual void updatePlayerTrackPosition() {}
    virtual void switchAppMode() {}
    virtual void switchedToMode(int /*mode*/) {}
};

class ExtensionPresentationDelegate {
public:
    virtual ~ExtensionPresentationDelegate() = default;
    virtual void notifyPresentationSlideChange(int /*index*/, int /*count*/) {}
    virtual void gotPresentationSlideList() {}
    virtual void gotPresentationInfo(const std::string& /*name*/) {}
    virtual void gotSlideInfoForIndex(int /*index*/) {}
    virtual void gotAppListUpdate() {}
    virtual void switchedToMode(int /*mode*/) {}
};

class ExtensionAppSwitcherDelegate {
public:
    virtual ~ExtensionAppSwitcherDelegate() = default;
    virtual void gotAppListUpdate() {}
    virtual void switchedToMode(int /*mode*/) {}
};

} // namespace trevlin::widget
