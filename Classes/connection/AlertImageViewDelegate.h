#pragma once
// The role that hears how the image alert (the card showing a picture from the computer's
// clipboard) was closed. The alert holds its delegate weakly and calls it on the main thread.

namespace trevlin {

class AlertImageViewDelegate {
public:
    virtual ~AlertImageViewDelegate() = default;

    // `ok`: the user chose OK (keep the picture) rather than Cancel.
    virtual void didCloseAlertImageViewWithOK(bool ok) = 0;
};

} // namespace trevlin
