#pragma once
// Watches the touches of a view the host registered and hands every batch to its delegate
// (the facade) without ever recognizing anything itself, so the host's own gestures and
// touch handling go on undisturbed. Records each touch's begin time in the palm rejector's
// table first. Main thread only.

#include <cstdint>
#include <memory>

#include "quill/QuillPenTouchRecognizer.h"
#include "quill/QuillTouchBeganTimeStamps.h"
#include "quill/QuillTouchGestureRecognizerDelegate.h"

namespace quill {

class QuillTouchGestureRecognizer final : public QuillPenTouchRecognizer {
public:
    explicit QuillTouchGestureRecognizer(std::weak_ptr<QuillTouchBeganTimeStamps> touchBeganTimeStamps);

    void setTouchDelegate(std::weak_ptr<QuillTouchGestureRecognizerDelegate> delegate) {
        touchDelegate_ = std::move(delegate);
    }
    std::uint32_t pressure() const { return pressure_; }
    void setPressure(std::uint32_t pressure) override { pressure_ = pressure; }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;
    bool canPreventGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }

private:
    const std::weak_ptr<QuillTouchBeganTimeStamps> touchBeganTimeStamps_;
    std::weak_ptr<QuillTouchGestureRecognizerDelegate> touchDelegate_;
    std::uint32_t pressure_ = 0;
};

}  // namespace quill
