#pragma once
// What the widget's command client asks of the panel that shows it: connection states,
// error screens, heights and the media parts. The panel (WidgetViewController) implements
// it and owns the client; the client holds it without owning it. Main thread only.

#include <optional>
#include <string>

#include "platform/image/Image.h"

namespace trevlin::widget {

class WidgetDisplay {
public:
    virtual ~WidgetDisplay() = default;
    // Not connected: a status headline and details (details also show the app-switch button).
    virtual void didConnect(bool connected, const std::optional<std::string>& message,
                            const std::optional<std::string>& details) = 0;
    virtual void showErrorScreen(const std::string& message) = 0;
    virtual void setupHeight() = 0;
    // "\r" in the wide layout, "" otherwise.
    virtual std::string computerNameSpacerText() const = 0;
    virtual void setComputerNameLabelText(const std::string& text) = 0;
    virtual void updateComputerLabel() = 0;
    virtual void updateTrackInfo() = 0;
    virtual void updatePlayerState() = 0;
    virtual void updatePlayerTrackPosition() = 0;
    virtual void updateMediaIconImage() = 0;
    virtual void setMediaIconImage(const pf::ImagePtr& image) = 0;
    virtual void showMediaAppList() = 0;
    virtual void preShowAlbumInfo() = 0;
};

} // namespace trevlin::widget
