#pragma once
// Where the Client's alerts go: a title, a message and buttons; the answer comes back as the
// index of the button pressed. The app's presenter shows them in the view layer; tests record
// them. Main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trevlin {

struct AlertRequest {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    int cancelButtonIndex = 0;
    int tag = 0;
};

class AlertPresenter {
public:
    using AlertId = std::uint64_t;
    using Answer = std::function<void(int buttonIndex)>;

    virtual ~AlertPresenter() = default;

    // Shows the alert; `answered` runs once when the user presses a button.
    virtual AlertId present(const AlertRequest& request, Answer answered) = 0;
    // Closes the alert without a button; `answered` does not run.
    virtual void dismiss(AlertId alert) = 0;
};

} // namespace trevlin
