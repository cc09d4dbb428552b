/*
 * Serves the current and the identity colour of a pen's LED through one shared read path and one
 * shared write path; the four public calls only choose the characteristic, the error text and the
 * flags. The identity flag also selects which cached colour is consulted and filled. With a block
 * the outcome goes to that block; without one the callback fills a local of the waiting call, so
 * it must have run before the reader-writer returns. Requests call shared_from_this(), so the
 * object must be owned by a shared_ptr.
 */
#include "quill/QuillStylusMultiColorLEDStrategy.h"

#include "quill/QuillConversions.h"

namespace quill {

QuillStylusMultiColorLEDStrategy::QuillStylusMultiColorLEDStrategy(
    std::shared_ptr<QuillStylusRadio> radio, std::shared_ptr<QuillOperationEnqueuer> enqueuer,
    std::shared_ptr<pf::GattCharacteristic> currentColorCharacteristic,
    std::shared_ptr<pf::GattCharacteristic> identityColorCharacteristic)
    : currentColorCharacteristic_(std::move(currentColorCharacteristic)),
      identityColorCharacteristic_(std::move(identityColorCharacteristic)),
      readerWriter_(std::move(radio), std::move(enqueuer)) {}

void QuillStylusMultiColorLEDStrategy::cache(bool identity, const pf::Color& color) {
    identity ? setIdentityLEDColor(color) : setCurrentLEDColor(color);
}

std::optional<pf::Color> QuillStylusMultiColorLEDStrategy::readLEDColor(bool identity,
                                                                        const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                                        const std::string& description, OptionalError* error,
                                                                        ColorBlock block) {
    // A cached colour is answered on the caller's thread: the block runs before this returns, no
    // request is made and the error slot stays as it was.
    if (auto cached = identity ? identityLEDColor() : currentLEDColor()) {
        if (block) block(cached, std::nullopt);
        return cached;
    }
    std::optional<pf::Color> result;
    // The callback holds the strategy weakly. If the strategy has gone when the answer comes, the
    // cache is skipped but the block still gets its colour.
    std::weak_ptr<QuillStylusMultiColorLEDStrategy> weak = shared_from_this();
    const bool asynchronous = static_cast<bool>(block);
    readerWriter_.readCharacteristic(characteristic, description, asynchronous,
                                     [weak, identity, asynchronous, &result, error, block](const auto& data, const auto& failure) {
        // Missing data becomes black, so a caller has to look at the failure, not the colour, to
        // tell a failed read from an LED that is black. A colour that comes with a failure is not
        // cached.
        const pf::Color color = data ? quillColor(*data) : pf::Color::black();
        if (!failure) {
            if (const auto self = weak.lock()) self->cache(identity, color);
        }
        // result and error belong to a caller that is still waiting. Once an asynchronous call has
        // returned, the reference to result dangles, so this flag must guard both.
        if (!asynchronous) {
            result = color;
            if (error) *error = failure;
        }
        if (block) block(color, failure);
    });
    return result;
}

bool QuillStylusMultiColorLEDStrategy::writeLEDColor(const std::optional<pf::Color>& color, bool identity,
                                                     const std::shared_ptr<pf::GattCharacteristic>& characteristic,
                                                     double transitionTime, const std::string& description, bool markDirty,
                                                     OptionalError* error, SuccessBlock block) {
    const pf::Color value = color.value_or(pf::Color::black());
    // Zero counts as a transition time and is encoded: 0.5 and 0 take the first form, -1 takes the
    // form without a time.
    const pf::Data bytes = transitionTime >= 0 ? quillDataWithColor(value, transitionTime) : quillDataWithColor(value);
    bool succeeded = false;
    std::weak_ptr<QuillStylusMultiColorLEDStrategy> weak = shared_from_this();
    const bool asynchronous = static_cast<bool>(block);
    readerWriter_.writeCharacteristic(characteristic, description, bytes, asynchronous,
                                      [weak, value, identity, markDirty, asynchronous, &succeeded, error, block](bool ok, const auto& failure) {
        if (ok) {
            if (const auto self = weak.lock()) {
                // The cache is filled before the delegate and the block are called, so both run
                // with the new colour already stored.
                self->cache(identity, value);
                if (markDirty) {
                    if (const auto delegate = self->delegate()) delegate->ledStrategyIndicatesThatStylusShouldBeMarkedAsDirty();
                }
            }
        }
        if (!asynchronous) {
            succeeded = ok;
            if (error) *error = failure;
        }
        if (block) block(ok, failure);
    });
    return succeeded;
}

std::optional<pf::Color> QuillStylusMultiColorLEDStrategy::readIdentityLEDColor(OptionalError* error, ColorBlock block) {
    return readLEDColor(true, identityColorCharacteristic_, "Unable to read identity color", error, std::move(block));
}

bool QuillStylusMultiColorLEDStrategy::writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error,
                                                             SuccessBlock block) {
    // The -1 selects the encoding without a transition time; the true after the description asks
    // for the delegate to be told.
    return writeLEDColor(color, true, identityColorCharacteristic_, -1, "Unable to write identity LED color", true, error,
                         std::move(block));
}

std::optional<pf::Color> QuillStylusMultiColorLEDStrategy::readCurrentLEDColor(OptionalError* error, ColorBlock block) {
    return readLEDColor(false, currentColorCharacteristic_, "Unable to read current LED color", error, std::move(block));
}

bool QuillStylusMultiColorLEDStrategy::writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime,
                                                            OptionalError* error, SuccessBlock block) {
    return writeLEDColor(color, false, currentColorCharacteristic_, transitionTime, "Unable to write current LED Color", false,
                         error, std::move(block));
}

}  // namespace quill
