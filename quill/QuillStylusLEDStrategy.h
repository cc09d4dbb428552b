#pragma once
// How a pen's LED is reached, chosen from the characteristics the pen offers
// (ledStrategyFor): both colour characteristics give the multi-colour strategy, only the
// measurement-interval characteristic the simple one (off, red, green by command word),
// neither the unsupported one. Forms as in QuillStylusStorageStrategy: with a block the call
// is asynchronous and reports to the block only. Cached colours are guarded; thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/bluetooth/BluetoothTypes.h"
#include "platform/values/Color.h"
#include "platform/values/Error.h"
#include "quill/QuillOperationEnqueuer.h"
#include "quill/QuillStylusRadio.h"

namespace quill {

class QuillStylusLEDStrategyDelegate {
public:
    virtual ~QuillStylusLEDStrategyDelegate() = default;
    virtual void ledStrategyIndicatesThatStylusShouldBeMarkedAsDirty() = 0;
};

class QuillStylusLEDStrategy {
public:
    using OptionalError = std::optional<pf::Error>;
    using ColorBlock = std::function<void(const std::optional<pf::Color>& color, const OptionalError& error)>;
    using SuccessBlock = std::function<void(bool success, const OptionalError& error)>;

    virtual ~QuillStylusLEDStrategy() = default;

    virtual std::optional<pf::Color> readIdentityLEDColor(OptionalError* error, ColorBlock block) = 0;
    virtual bool writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error, SuccessBlock block) = 0;
    virtual std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, ColorBlock block) = 0;
    // A transition time below 0 writes the colour alone.
    virtual bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                                      SuccessBlock block) = 0;

    void setDelegate(std::weak_ptr<QuillStylusLEDStrategyDelegate> delegate);
    std::optional<pf::Color> currentLEDColor() const;
    void setCurrentLEDColor(std::optional<pf::Color> color);
    std::optional<pf::Color> identityLEDColor() const;
    void setIdentityLEDColor(std::optional<pf::Color> color);

protected:
    std::shared_ptr<QuillStylusLEDStrategyDelegate> delegate() const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<QuillStylusLEDStrategyDelegate> delegate_;
    std::optional<pf::Color> currentLEDColor_;
    std::optional<pf::Color> identityLEDColor_ = pf::Color::black();
};

// Null characteristics are those the pen lacks.
std::shared_ptr<QuillStylusLEDStrategy> ledStrategyFor(std::shared_ptr<QuillStylusRadio> radio,
                                                       std::shared_ptr<QuillOperationEnqueuer> enqueuer,
                                                       std::shared_ptr<pf::GattCharacteristic> measurementInterval,
                                                       std::shared_ptr<pf::GattCharacteristic> currentColor,
                                                       std::shared_ptr<pf::GattCharacteristic> identityColor);

}  // namespace quill
