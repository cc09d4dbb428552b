#pragma once
// The LED strategy of pens without colour access: every call fails at once with code 101.

#include "quill/QuillStylusLEDStrategy.h"

namespace quill {

class QuillStylusUnsupportedLEDStrategy : public QuillStylusLEDStrategy {
public:
    std::optional<pf::Color> readIdentityLEDColor(OptionalError* error, ColorBlock block) override;
    bool writeIdentityLEDColor(const std::optional<pf::Color>& color, OptionalError* error, SuccessBlock block) override;
    std::optional<pf::Color> readCurrentLEDColor(OptionalError* error, ColorBlock block) override;
    bool writeCurrentLEDColor(const std::optional<pf::Color>& color, double transitionTime, OptionalError* error,
                              SuccessBlock block) override;

protected:
    static pf::Error errorWithItem(const char* item, bool reading);
};

}  // namespace quill
