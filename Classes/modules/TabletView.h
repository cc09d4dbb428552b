#pragma once
// The tablet's drawing surface: it hands its touches to its delegate, the tablet screen,
// which turns them into pen samples, and it can press the left mouse button through the
// protocol handler. The delegate and the handler are not owned.
// Main thread only.

#include <memory>

#include "platform/ui/View.h"

namespace trevlin {

class CorvaneProtocolHandler;

class TabletViewDelegate {
public:
    virtual ~TabletViewDelegate() = default;
    virtual void tabletTouchesBegan(const pf::TouchSet& touches, const pf::Event& event) = 0;
    virtual void tabletTouchesMoved(const pf::TouchSet& touches, const pf::Event& event) = 0;
    virtual void tabletTouchesEnded(const pf::TouchSet& touches, const pf::Event& event) = 0;
    virtual void tabletTouchesCancelled(const pf::TouchSet& touches, const pf::Event& event) = 0;
};

class TabletView final : public pf::View {
public:
    explicit TabletView(pf::Rect frame = {}) : pf::View(frame) { setMultipleTouchEnabled(true); }

    void setDelegate(std::weak_ptr<TabletViewDelegate> delegate) { delegate_ = std::move(delegate); }
    void setProtocolHandler(std::weak_ptr<CorvaneProtocolHandler> handler) { handler_ = std::move(handler); }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) override;

    void mouseDown(bool down);
    bool isLeftMouseDown() const { return isLeftMouseDown_; }

private:
    std::weak_ptr<TabletViewDelegate> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    bool isLeftMouseDown_ = false;
};

} // namespace trevlin
