#pragma once
// Reports a firm press of the pen (from at most 99 to at least 151) held for a while on
// nothing this recognizer's view sees: the pen's own gesture for "let me go". Lives on the
// key window. Main thread only.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "platform/dispatch/Timer.h"
#include "quill/QuillPressRecognizer.h"
#include "quill/QuillPressToDisconnectGestureRecognizerDelegate.h"

namespace quill {

class QuillPressToDisconnectGestureRecognizer final : public QuillPressRecognizer {
public:
    static constexpr std::uint32_t kLightPressure = 99;
    static constexpr std::uint32_t kFirmPressure = 151;

    QuillPressToDisconnectGestureRecognizer();
    ~QuillPressToDisconnectGestureRecognizer() override;

    void setDisconnectDelegate(std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate> delegate) {
        disconnectDelegate_ = std::move(delegate);
    }
    double minimumTimeToPressUntilDisconnection() const { return minimumTimeToPressUntilDisconnection_; }
    void setMinimumTimeToPressUntilDisconnection(double seconds) { minimumTimeToPressUntilDisconnection_ = seconds; }
    bool isTiming() const { return pressureDisconnectTimer_ && pressureDisconnectTimer_->isValid(); }

    void reportPressure(std::uint32_t pressure) override;

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;
    // Also run when the recognizer leaves its window, which ends no touch.
    void reset() override;
    bool canPreventGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }

private:
    void stopTimer();
    void pressureDisconnect(pf::Timer&);
    void forget(const pf::TouchSet& touches);

    std::weak_ptr<QuillPressToDisconnectGestureRecognizerDelegate> disconnectDelegate_;
    std::unordered_set<std::uint64_t> touchesOnScreen_;
    std::shared_ptr<pf::Timer> pressureDisconnectTimer_;
    std::uint32_t previousPressureUpdate_ = 0;
    double minimumTimeToPressUntilDisconnection_ = 2.0;
};

}  // namespace quill
