// What the trackpad and the key bars send through the hub, and the hub's sounds.
#include "Classes/shell/MainViewController.h"

namespace trevlin {

namespace {

// No toolbar holds no modifier: the empty text, so the record keeps its modifier field.
std::string_view modifierOf(const std::shared_ptr<KeyboardToolbar>& toolbar, std::string& holder) {
    if (toolbar) holder = toolbar->getModifierString();
    return holder;
}

} // namespace

[[gnu::hot]] void MainViewController::trackpadDidMouseMovePoint(pf::Point delta) {
    std::string modifier;
    handler_->sendMouseMoveX(static_cast<float>(delta.x), static_cast<float>(delta.y), false,
                             modifierOf(toolbar_, modifier));
}

void MainViewController::trackpadDidScrollX(int x, int y) {
    std::string modifier;
    handler_->sendMouseScrollX(x, y, modifierOf(toolbar_, modifier));
}

void MainViewController::trackpadDidClickDown(bool down, bool isLeft) {
    std::string modifier;
    handler_->sendMouseClickDown(down, isLeft, modifierOf(toolbar_, modifier));
}

[[gnu::hot]] void MainViewController::hasTrackpadTouches(bool touching) { fadeMediaInfoView(touching); }

void MainViewController::playSound(const std::string& name) {
    if (!soundOn_) return;
    for (const auto& [soundName, sound] : sounds_) {
        if (soundName == name && sound) sound->play();
    }
}

void MainViewController::playMouseButtonSoundDown(bool down) {
    playSound(down ? SoundEffect::kMouseDown : SoundEffect::kMouseUp);
}

void MainViewController::playMouseTriggerSoundDown(bool down) {
    playSound(down ? SoundEffect::kTriggerMouseDown : SoundEffect::kTriggerMouseUp);
}

void MainViewController::playMouseScrollSound() { playSound(SoundEffect::kScroll); }

void MainViewController::playShakeSound() { playSound(SoundEffect::kSwipe); }

std::string MainViewController::getModifierString() const { return toolbar_ ? toolbar_->getModifierString() : ""; }

// The key bars' keys take the toolbar's modifiers once: they are released after the key.
void MainViewController::sendKeyWithName(const std::string& key, const std::string& name) {
    handler_->sendKey(key, getModifierString(), name);
    if (toolbar_) toolbar_->resetButtons();
}

void MainViewController::extraKeyDown(const std::string& key, const std::string& name) {
    handler_->sendKeyChar(key, getModifierString());
    if (toolbar_) toolbar_->resetButtons();
    animateMessage(name);
}

// Shift only chose the number pad's face: it is not sent, and it stays.
void MainViewController::sendKeyWithoutShift(const std::string& key) {
    handler_->sendKeyChar(key, toolbar_ ? toolbar_->getModifierStringIncludeShift(false) : "");
    if (toolbar_) toolbar_->resetModifierButtons();
}

void MainViewController::sendKeyWithModifier(const std::string& key, const std::string& modifier) {
    handler_->sendKeyChar(key, modifier);
}

void MainViewController::hotKeyDown(const std::string& key, const std::string& name) { handler_->sendHotKey(key, name); }

void MainViewController::shiftKeyChangedState(bool on) {
    if (numberPad_) numberPad_->setShiftOn(on);
}

} // namespace trevlin
