#pragma once
// A gesture recognizer that never recognises anything: it hands every touch of the view it is
// attached to to the pen engine's touch classification, and never holds back or cancels the
// view's own touches.

#include <memory>

#include "platform/ui/GestureRecognizer.h"

namespace kestrel {

class NWKestrelPenConnectionManager;

class NWKestrelRecognizer final : public pf::GestureRecognizer {
public:
    NWKestrelRecognizer();

    std::shared_ptr<NWKestrelPenConnectionManager> connectionManager() const { return connectionManager_.lock(); }
    void setConnectionManager(std::weak_ptr<NWKestrelPenConnectionManager> engine) {
        connectionManager_ = std::move(engine);
    }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;

private:
    void classify(const pf::TouchSet& touches, const pf::Event& event) const;

    std::weak_ptr<NWKestrelPenConnectionManager> connectionManager_;
};

} // namespace kestrel
