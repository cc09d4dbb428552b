#pragma once
// The web remote: back, next, address field, search, home, reload, stop, zoom, bookmarks,
// new tab and new window for the computer's browser. Each key calls the protocol handler's
// browser operation; the address and search keys also ask the holder for a keyboard. Back,
// next and search wait 0.4 s for a second tap: a second tap on back or next cancels the
// step, on search it sends the address key at once instead.
//
// The view of a plain controller the module holder owns; holder and handler are held
// weakly. Main thread only.

#include <array>
#include <memory>

#include "Classes/modules/ModuleKeyHost.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace trevlin {

class CorvaneProtocolHandler;

class WebKeysView final : public pf::View {
public:
    enum class WebKey { Back, Next, Location, Search, Home, Reload, Stop, ZoomOut, ZoomIn, Bookmarks, NewTab, NewWindow };
    static constexpr std::size_t kKeyCount = static_cast<std::size_t>(WebKey::NewWindow) + 1;
    static constexpr pf::TimeInterval kDoubleTapInterval = 0.4;
    static constexpr const char* kHighlightImage = "KeyHighlight.png";

    static std::shared_ptr<WebKeysView> create(pf::Rect frame);
    explicit WebKeysView(pf::Rect frame);
    ~WebKeysView() override;

    void setDelegate(std::weak_ptr<ModuleKeyHost> delegate, std::weak_ptr<CorvaneProtocolHandler> handler);

    const std::shared_ptr<pf::Button>& button(WebKey key) const { return buttons_[static_cast<std::size_t>(key)]; }
    const std::shared_ptr<pf::ImageView>& highlightImage() const { return highlightImage_; }

    // Touches on the background between the keys go nowhere.
    void touchesBegan(const pf::TouchSet&, const pf::Event&) override {}
    void touchesMoved(const pf::TouchSet&, const pf::Event&) override {}
    void touchesEnded(const pf::TouchSet&, const pf::Event&) override {}

private:
    void buildKeys();
    void layoutKeys();
    void buttonDown(const std::shared_ptr<pf::Button>& button);
    void endHighlight();
    void click(WebKey key);
    void clickStep(WebKey key);
    void browserStep(WebKey key);

    std::weak_ptr<ModuleKeyHost> delegate_;
    std::weak_ptr<CorvaneProtocolHandler> handler_;
    std::array<std::shared_ptr<pf::Button>, kKeyCount> buttons_;
    std::shared_ptr<pf::ImageView> highlightImage_;
    bool pendingBackClick_ = false;
    bool pendingNextClick_ = false;
    bool pendingSearchClick_ = false;
};

} // namespace trevlin
