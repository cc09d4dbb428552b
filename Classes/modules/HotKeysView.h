#pragma once
// A key view of hot keys, function keys, arrows, page keys and media and browser keys. Each
// key goes to the module holder (raiseEventKeyDown), which sends it as a key record with
// the key's own text as status text; the keyboard key asks the holder for the text
// keyboard. The module holder shows it as a module of its own (hotKeysMode), and owns it
// through a plain controller; the holder is held weakly. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Classes/modules/ModuleKeyHost.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace trevlin {

class HotKeysView final : public pf::View {
public:
    static constexpr const char* kHighlightImage = "KeyHighlight.png";
    // The key that asks for the keyboard.
    static constexpr const char* kKeyboardLabel = "Show Keyboard";

    // Every key's text, in order; each key's label is its text.
    static const std::vector<std::string>& keys();

    static std::shared_ptr<HotKeysView> create(pf::Rect frame);
    explicit HotKeysView(pf::Rect frame);

    void setViewController(std::weak_ptr<ModuleKeyHost> holder);
    std::shared_ptr<ModuleKeyHost> moduleHolderViewController() const { return holder_.lock(); }

    // The key with that text, or the keyboard key; null for any other.
    std::shared_ptr<pf::Button> button(const std::string& label) const;
    const std::shared_ptr<pf::ImageView>& highlightImage() const { return highlightImage_; }

private:
    void buildKeys();
    void buttonDown(const std::shared_ptr<pf::Button>& button);
    void endHighlight();
    void sendKey(const std::string& key);
    void clickKeyboard();

    std::weak_ptr<ModuleKeyHost> holder_;
    std::vector<std::shared_ptr<pf::Button>> buttons_;
    std::shared_ptr<pf::ImageView> highlightImage_;
};

} // namespace trevlin
