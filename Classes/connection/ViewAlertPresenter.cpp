/*
 * Turns a request into a platform alert and routes the press back. present() builds the titles in
 * platform order beside a list of the request's own indices, and gives that list to a Shown
 * delegate. A press is looked up there; the dismissal callback then drops the delegate from
 * shown_. The map owns the delegate, which refers back to presenter and alert weakly, so no
 * ownership cycle forms.
 */
#include "Classes/connection/ViewAlertPresenter.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/AlertView.h"

namespace trevlin {

// The delegate of one alert: turns its button index back into the request's and forgets
// the alert once it is off screen.
class ViewAlertPresenter::Shown final : public pf::AlertViewDelegate {
public:
    Shown(std::weak_ptr<ViewAlertPresenter> owner, AlertId id, std::vector<int> requestIndex, Answer answer)
        : owner_(std::move(owner)), id_(id), requestIndex_(std::move(requestIndex)), answer_(std::move(answer)) {}

    void alertViewClickedButtonAtIndex(pf::AlertView&, int buttonIndex) override {
        if (buttonIndex < 0 || buttonIndex >= int(requestIndex_.size()) || !answer_) return;
        // Emptied before the call, so a second press finds no callback; the local copy stays alive
        // even if the callback dismisses this alert.
        const Answer answer = std::exchange(answer_, nullptr);
        answer(requestIndex_[std::size_t(buttonIndex)]);
    }

    void alertViewDidDismissWithButtonIndex(pf::AlertView&, int) override {
        if (auto owner = owner_.lock()) owner->forget(id_);
    }

    std::weak_ptr<pf::AlertView> alert;

private:
    const std::weak_ptr<ViewAlertPresenter> owner_;
    const AlertId id_;
    const std::vector<int> requestIndex_;  // by the alert's button index
    Answer answer_;
};

AlertPresenter::AlertId ViewAlertPresenter::present(const AlertRequest& request, Answer answered) {
    const int count = int(request.buttons.size());
    // The platform takes an untitled cancel button for none.
    const bool hasCancel = request.cancelButtonIndex >= 0 && request.cancelButtonIndex < count &&
                           !request.buttons[std::size_t(request.cancelButtonIndex)].empty();
    // Buttons {"Yes", "No", "Later"} with cancel index 1 give {1, 0, 2}: platform button 0 answers
    // 1.
    std::vector<int> requestIndex;
    std::vector<std::string> others;
    std::string cancelTitle;
    if (hasCancel) {
        requestIndex.push_back(request.cancelButtonIndex);
        cancelTitle = request.buttons[std::size_t(request.cancelButtonIndex)];
    }
    for (int i = 0; i < count; ++i) {
        if (hasCancel && i == request.cancelButtonIndex) continue;
        requestIndex.push_back(i);
        others.push_back(request.buttons[std::size_t(i)]);
    }

    const AlertId id = ++lastId_;
    auto shown = std::make_shared<Shown>(weak_from_this(), id, std::move(requestIndex), std::move(answered));
    auto alert = std::make_shared<pf::AlertView>(request.title, request.message, shown, cancelTitle, others);
    alert->setTag(request.tag);
    shown->alert = alert;
    // Registered before show(), so a callback finds its entry.
    shown_[id] = shown;
    alert->show();
    return id;
}

void ViewAlertPresenter::dismiss(AlertId id) {
    const auto it = shown_.find(id);
    if (it == shown_.end()) return;
    if (auto alert = it->second->alert.lock()) alert->dismissWithClickedButtonIndex(-1, true);
    // Erased by id, not by iterator, since the dismissal may already have run forget().
    shown_.erase(id);
}

} // namespace trevlin
