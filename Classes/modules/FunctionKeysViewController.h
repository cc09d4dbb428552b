#pragma once
// The function-key panel: four hot keys named by the server, F1 to F12, Delete, Escape, Home,
// End, Page Up, Page Down, Enter and the four arrows with auto-repeat. Every key is a call on
// the hub (KeyBarDelegate, held weakly), which sends the record. A held arrow repeats: first
// 0.3 s after touch-down, then every 0.12 s, and nothing more on release; a tap sends it
// once on release. A press the app can no longer follow (the app leaves the foreground, or
// the panel leaves the window it was pressed in) ends there and sends nothing more. The hub slides its view in at the bottom with the keyboard toolbar on
// top. Main thread only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/roles/FunctionKeysSurface.h"
#include "Classes/roles/KeyBarDelegate.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Window;
}

namespace trevlin {

class FunctionKeysViewController final : public pf::ViewController, public FunctionKeysSurface {
    struct Key {};

public:
    static constexpr double kHeight = 256;
    static constexpr double kAccessoryHeight = 40;
    static constexpr double kSpacingX = 6;
    static constexpr double kSpacingY = 10;
    static constexpr double kCornerRadius = 5;
    static constexpr pf::TimeInterval kRepeatDelay = 0.3;
    static constexpr pf::TimeInterval kRepeatInterval = 0.12;

    static std::shared_ptr<FunctionKeysViewController> create(std::weak_ptr<KeyBarDelegate> delegate);
    FunctionKeysViewController(Key, std::weak_ptr<KeyBarDelegate> delegate);
    ~FunctionKeysViewController() override;

    // --- FunctionKeysSurface
    std::shared_ptr<pf::View> view() override { return pf::ViewController::view(); }
    void setHotKeyNames(const std::optional<std::vector<std::string>>& names) override;
    void setInputAccessory(std::shared_ptr<pf::View> toolbar) override;

    void setupView();
    // The key as its status text shows it: "PGUP" gives "Pgup".
    static std::string capitalized(const std::string& key);

    const std::array<std::shared_ptr<pf::Button>, 4>& hotkeyButtons() const { return hotkeyButtons_; }
    const std::array<std::shared_ptr<pf::Button>, 14>& functionButtons() const { return functionButtons_; }
    const std::array<std::shared_ptr<pf::Button>, 10>& miscButtons() const { return miscButtons_; }
    const std::shared_ptr<pf::View>& contentView() const { return contentView_; }
    const std::shared_ptr<pf::ImageView>& highlightImage() const { return highlightImage_; }

    void loadView() override;

private:
    // `off` runs when the touch ends off the key or is cancelled.
    std::shared_ptr<pf::Button> makeKey(const std::string& label, std::function<void()> up,
                                        std::function<void()> down = {}, std::function<void()> off = {});
    void setupHotKeyNames();
    void layoutButtons();
    template <std::size_t N>
    void positionButtonArray(const std::array<std::shared_ptr<pf::Button>, N>& buttons, std::size_t start,
                             std::size_t end, int row, double keyHeight);
    void buttonDown(const std::shared_ptr<pf::Button>& button);
    void endHighlight();
    void sendKey(const std::string& key);
    void sendHotKey(const std::string& key, const std::string& name);
    void startKeySend(const std::string& key);
    void startKeySendGo(const std::string& key);
    bool didSendKey();
    void abandonKeySend();
    void willResignActive(const pf::Notification&);

    const std::weak_ptr<KeyBarDelegate> delegate_;
    std::weak_ptr<pf::View> inputAccessoryView_;
    std::optional<std::vector<std::string>> hotkeyNames_;
    std::shared_ptr<pf::View> contentView_;
    std::shared_ptr<pf::ImageView> highlightImage_;
    std::array<std::shared_ptr<pf::Button>, 4> hotkeyButtons_;
    std::array<std::shared_ptr<pf::Button>, 14> functionButtons_;
    std::array<std::shared_ptr<pf::Button>, 10> miscButtons_;
    bool gotKeyDown_ = false;
    bool isSendingKey_ = false;
    std::weak_ptr<pf::Window> pressWindow_;
};

} // namespace trevlin
