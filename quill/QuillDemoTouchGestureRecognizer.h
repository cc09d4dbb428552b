/*
 * Pairs a touch-collecting recognizer with the interface through which it reports. The recognizer
 * receives the platform's touch callbacks, updates its own bookkeeping and passes the same touch
 * set on to its delegate, together with a reference to itself.
 */
#pragma once
// Collects every touch of the view it is on for the demonstration overlay, next to any other
// recognizer and without delaying or cancelling the view's own touches. Main thread only.

#include <memory>
#include <unordered_set>

#include "platform/ui/GestureRecognizer.h"

namespace quill {

// Declared ahead because the interface below and the recognizer refer to each other.
class QuillDemoTouchGestureRecognizer;

class QuillDemoTouchGestureRecognizerDelegate {
public:
    virtual ~QuillDemoTouchGestureRecognizerDelegate() = default;
    virtual void demoDotGestureRecognizerTouchesBegan(QuillDemoTouchGestureRecognizer&, const pf::TouchSet&) = 0;
    virtual void demoDotGestureRecognizerTouchesMoved(QuillDemoTouchGestureRecognizer&, const pf::TouchSet&) = 0;
    virtual void demoDotGestureRecognizerTouchesEnded(QuillDemoTouchGestureRecognizer&, const pf::TouchSet&) = 0;
    virtual void demoDotGestureRecognizerTouchesCancelled(QuillDemoTouchGestureRecognizer&, const pf::TouchSet&) = 0;
};

// Also a GestureRecognizerDelegate, so that it can itself allow simultaneous recognition; create()
// installs it in that role.
class QuillDemoTouchGestureRecognizer final : public pf::GestureRecognizer, public pf::GestureRecognizerDelegate {
    // Private, so outside code has to go through create(), while the constructor stays public for
    // std::make_shared.
    struct Key {};

public:
    static std::shared_ptr<QuillDemoTouchGestureRecognizer> create();
    explicit QuillDemoTouchGestureRecognizer(Key);

    // Kept weakly: the delegate may own this recognizer, and once it is destroyed the reports
    // simply stop.
    void setDemoDotDelegate(std::weak_ptr<QuillDemoTouchGestureRecognizerDelegate> delegate) {
        demoDotDelegate_ = std::move(delegate);
    }
    // During an ended or cancelled report the count already leaves out the touches being reported.
    std::size_t activeTouchesCount() const { return activeTouches_.size(); }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;
    // This and the next two overrides settle coexistence in both directions: it neither blocks
    // other recognizers nor is blocked by them, and it may run at the same time.
    bool canPreventGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const pf::GestureRecognizer&) const override { return false; }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer&,
                                                                             pf::GestureRecognizer&) override {
        return true;
    }

private:
    void release(const pf::TouchSet& touches);

    std::weak_ptr<QuillDemoTouchGestureRecognizerDelegate> demoDotDelegate_;
    // Identifiers rather than touch objects, so tracking does not extend a touch's lifetime.
    std::unordered_set<std::uint64_t> activeTouches_;
};

}  // namespace quill
