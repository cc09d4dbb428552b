#pragma once
// Watches the touches of a view the host registered and hands every batch to its delegate
// (the facade) without ever recognizing anything itself, so the host's own gestures and
// touch handling go on undisturbed. Records each touch's begin time in the delegate's table
// first. Main thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/GestureRecognizer.h"
#include "quill/QuillTouchBeganTimeStamps.h"

namespace quill {

class QuillTouchGestureRecognizer;

class QuillTouchGestureRecognizerDelegate {
public:
    virtual ~QuillTouchGestureRecognizerDelegate() = default;
    virtual void touchGestureRecognizerDidDetectTouchesBeganWithPressure(QuillTouchGestureRecognizer&, const pf::TouchSet&) = 0;
    virtual void touchGestureRecognizerDidDetectTouchesMovedWithPressure(QuillTouchGestureRecognizer&, const pf::TouchSet&) = 0;
    virtual void touchGestureRecognizerDidDetectTouchesCancelledWithPressure(QuillTouchGestureRecognizer&,
                                                                             const pf::TouchSet&) = 0;
    virtual void touchGestureRecognizerDidDetectTouchesEndedWithPressure(QuillTouchGestureRecognizer&, const pf::TouchSet&) = 0;
    virtual QuillTouchBeganTimeStamps& touchBeganTimeStamps() = 0;
};

class QuillTouchGestureRecognizer final : public pf::GestureRecognizer {
public:
    QuillTouchGestureRecognizer();

    void setTouchDelegate(std::weak_ptr<QuillTouchGestureRecognizerDelegate> delegate) {
        touchDelegate_ = std::move(delegate);
    }
    std::uint32_t pressure() const { return pressure_; }
    void setPressure(std::uint32_t pressure) { pressure_ = pressure; }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;
    bool canPreventGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }

private:
    std::weak_ptr<QuillTouchGestureRecognizerDelegate> touchDelegate_;
    std::uint32_t pressure_ = 0;
};

}  // namespace quill
