/*
 * Builds a grid of key buttons from a fixed list and passes each press to a weakly held holder.
 * create() makes the buttons, and setViewController() then supplies both the holder and the
 * highlight image. Until that call, presses show nothing and send nothing.
 */
#include "Classes/modules/HotKeysView.h"

#include "Classes/modules/KeyButton.h"
#include "platform/image/Image.h"
#include "platform/ui/Screen.h"

namespace trevlin {

namespace {

constexpr double kKeyWidth = 40;
constexpr double kKeyHeight = 28;
constexpr double kGap = 4;

} // namespace

const std::vector<std::string>& HotKeysView::keys() {
    static const std::vector<std::string> kKeys = {
        "H1",  "H2",  "H3",  "H4",  "VOLDOWN", "VOLUP", "TRACKNEXT", "TRACKPREV", "PLAYPAUSE", "ESC",
        "F1",  "F2",  "F3",  "F4",  "F5",      "F6",    "F7",        "F8",        "F9",        "F10",
        "F11", "F12", "UP",  "DOWN", "LEFT",   "RIGHT", "BROWSERNEXT", "BROWSERBACK", "BROWSERSEARCH", "HOME",
        "END", "PGUP", "PGDN"};
    return kKeys;
}

// buildKeys() needs a shared pointer to the view for the buttons' weak links, so it cannot run in
// the constructor.
std::shared_ptr<HotKeysView> HotKeysView::create(pf::Rect frame) {
    auto view = std::make_shared<HotKeysView>(frame);
    view->buildKeys();
    return view;
}

HotKeysView::HotKeysView(pf::Rect frame) : pf::View(frame) { setBackgroundColor(pf::Color::black()); }

void HotKeysView::setViewController(std::weak_ptr<ModuleKeyHost> holder) {
    holder_ = std::move(holder);
    highlightImage_ = std::make_shared<pf::ImageView>(pf::Image::named(kHighlightImage, pf::Screen::main().scale()));
}

void HotKeysView::buildKeys() {
    const auto self = sharedAs<HotKeysView>();
    const auto addKey = [this, &self](const std::string& label, auto onClick) {
        auto button = makeKeyButton(label, self, &HotKeysView::buttonDown, &HotKeysView::endHighlight, std::move(onClick));
        addSubview(button);
        buttons_.push_back(std::move(button));
    };
    for (const auto& key : keys()) {
        // The action gets the view as an argument and captures only the key text, so no button
        // keeps its own view alive.
        addKey(key, [key](HotKeysView& owner) { owner.sendKey(key); });
    }
    addKey(kKeyboardLabel, [](HotKeysView& owner) { owner.clickKeyboard(); });
    // Rows of keys as wide as the view allows.
    const auto perRow = std::max<std::size_t>(1, static_cast<std::size_t>((bounds().width() - kGap) / (kKeyWidth + kGap)));
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const double column = static_cast<double>(i % perRow);
        const double row = static_cast<double>(i / perRow);
        buttons_[i]->setFrame({kGap + column * (kKeyWidth + kGap), kGap + row * (kKeyHeight + kGap), kKeyWidth, kKeyHeight});
    }
}

std::shared_ptr<pf::Button> HotKeysView::button(const std::string& label) const {
    for (const auto& b : buttons_) {
        if (b->accessibilityLabel() == label) return b;
    }
    return nullptr;
}

void HotKeysView::buttonDown(const std::shared_ptr<pf::Button>& button) {
    if (!highlightImage_) return;
    // Only the centre is set, so the image keeps its own size whatever the key's.
    highlightImage_->setCenter(button->center());
    addSubview(highlightImage_);
}

void HotKeysView::endHighlight() {
    if (highlightImage_) highlightImage_->removeFromSuperview();
}

// Touch-up on the key is not wired to endHighlight(), so this and clickKeyboard() must end it
// themselves, even with the holder gone.
void HotKeysView::sendKey(const std::string& key) {
    if (const auto holder = holder_.lock()) holder->raiseEventKeyDown(key, key);
    endHighlight();
}

void HotKeysView::clickKeyboard() {
    if (const auto holder = holder_.lock()) holder->showDefaultKeybord();
    endHighlight();
}

} // namespace trevlin
