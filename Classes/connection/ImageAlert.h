#pragma once
// The image alert as the protocol handler sees it: a card with a picture, a title and OK /
// Cancel, whose view the handler lays over the front window and removes again when its
// delegate hears it closed. The card itself lives with the app's shell
// (UIAlertImageViewViewController); the handler only gets a factory for it, so the
// connection code does not depend on the shell. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Classes/connection/AlertImageViewDelegate.h"
#include "platform/image/Image.h"

namespace pf {
class View;
}

namespace trevlin {

class ImageAlert {
public:
    using Factory = std::function<std::shared_ptr<ImageAlert>()>;

    virtual ~ImageAlert() = default;

    // Held weakly.
    virtual void setDelegate(std::weak_ptr<AlertImageViewDelegate> delegate) = 0;
    // Shown once the card's view loads.
    virtual void setImage(pf::ImagePtr image, const std::string& title) = 0;
    // The card, made on first call.
    virtual std::shared_ptr<pf::View> cardView() = 0;
};

} // namespace trevlin
