/*
 * Holds the state that the LED strategies share and picks the strategy that fits a pen. The two
 * cached colours and the delegate sit behind one mutex, and each accessor locks it just long
 * enough to copy a value in or out; the setters change the cache and send nothing to the pen.
 */
#include "quill/QuillStylusLEDStrategy.h"

#include "quill/QuillStylusMultiColorLEDStrategy.h"
#include "quill/QuillStylusSimpleLEDStrategy.h"
#include "quill/QuillStylusUnsupportedLEDStrategy.h"

namespace quill {

void QuillStylusLEDStrategy::setDelegate(std::weak_ptr<QuillStylusLEDStrategyDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<QuillStylusLEDStrategyDelegate> QuillStylusLEDStrategy::delegate() const {
    std::lock_guard lock(mutex_);
    // Null once the delegate is gone; otherwise the strong pointer keeps it alive while the caller
    // uses it.
    return delegate_.lock();
}

std::optional<pf::Color> QuillStylusLEDStrategy::currentLEDColor() const {
    std::lock_guard lock(mutex_);
    return currentLEDColor_;
}

void QuillStylusLEDStrategy::setCurrentLEDColor(std::optional<pf::Color> color) {
    std::lock_guard lock(mutex_);
    currentLEDColor_ = color;
}

std::optional<pf::Color> QuillStylusLEDStrategy::identityLEDColor() const {
    std::lock_guard lock(mutex_);
    return identityLEDColor_;
}

void QuillStylusLEDStrategy::setIdentityLEDColor(std::optional<pf::Color> color) {
    std::lock_guard lock(mutex_);
    identityLEDColor_ = color;
}

std::shared_ptr<QuillStylusLEDStrategy> ledStrategyFor(std::shared_ptr<QuillStylusRadio> radio,
                                                       std::shared_ptr<QuillOperationEnqueuer> enqueuer,
                                                       std::shared_ptr<pf::GattCharacteristic> measurementInterval,
                                                       std::shared_ptr<pf::GattCharacteristic> currentColor,
                                                       std::shared_ptr<pf::GattCharacteristic> identityColor) {
    // Checked first, so a pen with all three characteristics gets the multi-colour strategy. One
    // colour characteristic alone is not enough: such a pen gets the simple strategy if it has the
    // measurement interval, else the unsupported one.
    if (currentColor && identityColor) {
        return std::make_shared<QuillStylusMultiColorLEDStrategy>(std::move(radio), std::move(enqueuer), std::move(currentColor),
                                                                  std::move(identityColor));
    }
    if (measurementInterval) {
        return std::make_shared<QuillStylusSimpleLEDStrategy>(std::move(radio), std::move(enqueuer), std::move(measurementInterval));
    }
    return std::make_shared<QuillStylusUnsupportedLEDStrategy>();
}

}  // namespace quill
