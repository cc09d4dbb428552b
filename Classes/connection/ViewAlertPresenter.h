#pragma once
// The app's AlertPresenter: each request becomes a pf::AlertView on the view layer, its
// cancel button first as the platform orders them; a button press is answered with the
// request's own index of that button, once. dismiss() takes the alert off screen without a
// button (index -1), and nothing is answered.
//
// Ownership: held by shared_ptr (the alerts reach it weakly). It keeps the delegate of each
// of its alerts until that alert is dismissed; the Application keeps the alert itself while
// it is on screen. Main thread only.

#include <map>
#include <memory>

#include "Classes/connection/AlertPresenter.h"

namespace trevlin {

class ViewAlertPresenter final : public AlertPresenter, public std::enable_shared_from_this<ViewAlertPresenter> {
public:
    ViewAlertPresenter() = default;
    ViewAlertPresenter(const ViewAlertPresenter&) = delete;
    ViewAlertPresenter& operator=(const ViewAlertPresenter&) = delete;

    AlertId present(const AlertRequest& request, Answer answered) override;
    // Nothing for an alert already gone.
    void dismiss(AlertId alert) override;

private:
    class Shown;

    void forget(AlertId alert) { shown_.erase(alert); }

    std::map<AlertId, std::shared_ptr<Shown>> shown_;
    AlertId lastId_ = 0;
};

} // namespace trevlin
