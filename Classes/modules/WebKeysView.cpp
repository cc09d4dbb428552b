/*
 * Builds a grid of twelve browser keys and routes their taps through click, which sends most
 * commands to the protocol handler at once. Back, next and search go through clickStep instead,
 * which sets a pending flag and schedules browserStep; a second tap clears the flag and cancels
 * that call. One highlight image is shared by the whole grid and moves to whichever key is
 * pressed. Keys come from create, and commands are sent only once setDelegate has supplied a
 * handler that is still alive.
 */
#include "Classes/modules/WebKeysView.h"

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/modules/KeyButton.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/image/Image.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

using WebKey = WebKeysView::WebKey;

// Indexed by WebKey, so the order must follow the enum.
constexpr const char* kLabels[] = {"Back",     "Next",     "Location", "Search",    "Home",    "Reload",
                                   "Stop",     "Zoom Out", "Zoom In",  "Bookmarks", "New Tab", "New Window"};
// Catches a missing or extra label, but not two labels that are swapped.
static_assert(std::size(kLabels) == WebKeysView::kKeyCount);

constexpr double kKeySize = 44;
constexpr double kRowGap = 8;
constexpr std::size_t kKeysPerRow = 4;

// Each waiting key has its own call name, so cancelling one step leaves the other two running.
// Only back, next and search get here, which makes the default case search.
const char* stepName(WebKey key) {
    switch (key) {
    case WebKey::Back: return "browserBack";
    case WebKey::Next: return "browserNext";
    default: return "browserSearch";
    }
}

} // namespace

std::shared_ptr<WebKeysView> WebKeysView::create(pf::Rect frame) {
    auto view = std::make_shared<WebKeysView>(frame);
    // Kept out of the constructor because buildKeys needs a shared pointer to the view, which
    // exists only after make_shared returns.
    view->buildKeys();
    return view;
}

WebKeysView::WebKeysView(pf::Rect frame) : pf::View(frame) { setBackgroundColor(pf::Color::black()); }

WebKeysView::~WebKeysView() { pf::RunLoop::main().cancelPerforms(this); }

void WebKeysView::setDelegate(std::weak_ptr<ModuleKeyHost> delegate, std::weak_ptr<CorvaneProtocolHandler> handler) {
    delegate_ = std::move(delegate);
    handler_ = std::move(handler);
    // Until this has run there is no highlight image, and buttonDown and endHighlight do nothing.
    highlightImage_ = std::make_shared<pf::ImageView>(pf::Image::named(kHighlightImage, pf::Screen::main().scale()));
}

void WebKeysView::buildKeys() {
    const auto self = sharedAs<WebKeysView>();
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        auto button = makeKeyButton(kLabels[i], self, &WebKeysView::buttonDown, &WebKeysView::endHighlight,
                                    [key = static_cast<WebKey>(i)](WebKeysView& owner) { owner.click(key); });
        addSubview(button);
        buttons_[i] = std::move(button);
    }
    layoutKeys();
}

// Three rows of four keys, spread evenly across the view.
void WebKeysView::layoutKeys() {
    const double width = bounds().width();
    // Four keys leave five equal gaps. At a width of 320 that is (320 - 176) / 5 = 28.8, so the
    // second column starts at 101.6. The view must be at least 176 wide for the gap not to turn
    // negative.
    const double gap = (width - kKeysPerRow * kKeySize) / (kKeysPerRow + 1);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const double column = static_cast<double>(i % kKeysPerRow);
        const double row = static_cast<double>(i / kKeysPerRow);
        buttons_[i]->setFrame({gap + column * (kKeySize + gap), kRowGap + row * (kKeySize + kRowGap), kKeySize, kKeySize});
    }
}

void WebKeysView::buttonDown(const std::shared_ptr<pf::Button>& button) {
    if (!highlightImage_) return;
    // The key and the highlight are both subviews of this view, so the key's center can be used
    // unconverted.
    highlightImage_->setCenter(button->center());
    addSubview(highlightImage_);
}

void WebKeysView::endHighlight() {
    if (highlightImage_) highlightImage_->removeFromSuperview();
}

void WebKeysView::click(WebKey key) {
    // Done before the handler check, so the highlight goes away even when there is nothing to send
    // to.
    endHighlight();
    const auto handler = handler_.lock();
    if (!handler) return;
    switch (key) {
    case WebKey::Back:
    case WebKey::Next:
    case WebKey::Search: return clickStep(key);
    case WebKey::Location:
        handler->sendBrowserLocation();
        if (const auto delegate = delegate_.lock()) delegate->showWebKeybord();
        return;
    case WebKey::Home: return handler->sendBrowserHome();
    case WebKey::Reload: return handler->sendBrowserReload();
    case WebKey::Stop: return handler->sendBrowserStop();
    case WebKey::ZoomOut: return handler->sendBrowserZoomOut();
    case WebKey::ZoomIn: return handler->sendBrowserZoomIn();
    case WebKey::Bookmarks: return handler->sendBrowserBookmarks();
    case WebKey::NewTab: return handler->sendBrowserNewTab();
    case WebKey::NewWindow: return handler->sendBrowserNewWindow();
    }
}

// A first tap waits for a second; a second one within the interval cancels the step (and,
// on search, sends the address key at once).
void WebKeysView::clickStep(WebKey key) {
    // A reference, so that setting or clearing it below changes the member flag of this key;
    // browserStep picks the flag the same way.
    bool& pending = key == WebKey::Back ? pendingBackClick_ : key == WebKey::Next ? pendingNextClick_ : pendingSearchClick_;
    if (pending) {
        pending = false;
        pf::RunLoop::main().cancelPerforms(this, stepName(key));
        if (key == WebKey::Search) {
            if (const auto handler = handler_.lock()) handler->sendBrowserLocation();
        }
        return;
    }
    pending = true;
    const std::weak_ptr<WebKeysView> weak = sharedAs<WebKeysView>();
    // The pending flag and this call belong together: the flag tells the next tap that a step is
    // waiting, and the name lets that tap cancel it.
    pf::RunLoop::main().performAfter(kDoubleTapInterval, weak, stepName(key), [this, key] { browserStep(key); });
}

void WebKeysView::browserStep(WebKey key) {
    bool& pending = key == WebKey::Back ? pendingBackClick_ : key == WebKey::Next ? pendingNextClick_ : pendingSearchClick_;
    // A step whose flag was cleared by a second tap sends nothing.
    if (!pending) return;
    // Cleared before the handler check; otherwise a lost handler would leave the flag set and the
    // next tap would count as a second one.
    pending = false;
    const auto handler = handler_.lock();
    if (!handler) return;
    if (key == WebKey::Back) return handler->sendBrowserBack();
    if (key == WebKey::Next) return handler->sendBrowserNext();
    handler->sendBrowserSearch();
    if (const auto delegate = delegate_.lock()) delegate->showDefaultKeybord();
}

} // namespace trevlin
