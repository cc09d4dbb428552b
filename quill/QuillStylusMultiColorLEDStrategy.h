#pragma once
// The LED of pens with current-colour and identity-colour characteristics. Reads answer from
// the cache when it holds the colour; successful reads and writes fill it; a successful
// identity write tells the delegate the pen is no longer factory clean.

#include "quill/QuillStylusCharacteristicReaderWriter.h"
#include "quill/QuillStylusLEDStrategy.h"

namespace quill {

class QuillStylusMultiColorLEDStrategy final : public QuillStylusLEDStrategy,
                                               public std::enable_shared_from_this<QuillStylusMultiColorLEDStrategy> {
public:
    QuillStylusMultiColorLEDStrategy(std::shared_ptr<QuillStylusRadio> radio, std::shared_ptr<QuillOperationEnqueuer> enqueuer,
                                     std::shared_ptr<pf::GattCharacteristic> currentColorCharacteristic,
                                     std::shared_ptr<pf::GattCharacteristic> identityColorCharacteristic);

    std::optional<pf::Color> readIdentityLEDColor(OptionalError* error, ColorBlock block) override;
    bool writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error, SuccessBlock block) override;
    std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, ColorBlock block) override;
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                              SuccessBlock block) override;

private:
    std::optional<pf::Color> readLEDColor(bool identity, const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                          const std::string& description, OptionalError* error, ColorBlock block);
    bool writeLEDColor(const std::optional<pf::Color>& color, bool identity,
                       const std::shared_ptr<pf::GattCharacteristic>& characteristic, double transitionTime,
                       const std::string& description, bool markDirty, OptionalError* error, SuccessBlock block);
    void cache(bool identity, const pf::Color& color);

    const std::shared_ptr<pf::GattCharacteristic> currentColorCharacteristic_;
    const std::shared_ptr<pf::GattCharacteristic> identityColorCharacteristic_;
    QuillStylusCharacteristicReaderWriter readerWriter_;
};

}  // namespace quill
