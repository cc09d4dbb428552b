/*
 * Computes a small vertical offset for each new point from its distance to the nearest of a
 * configured list of bands. Configuration fills one state shared by the whole process: the bands,
 * a shift per screen orientation and direction of travel, and a weight. Each corrected point
 * leaves its y there for the next one to tell its direction, so resetting between strokes matters.
 * Until bands are configured the offset is zero.
 */
#include "quill/QuillScreenBandingPointCorrector.h"

#include <cmath>
#include <numbers>
#include <string_view>

#include "quill/QuillScreenFacts.h"

namespace quill {

namespace {

struct BandingState {
    std::vector<double> bands;
    double portraitPositive = 0.0;
    double portraitNegative = -2.0;
    double upsideDownPositive = 12.0;
    double upsideDownNegative = 10.0;
    double landscapeRightPositive = -5.0;
    double landscapeRightNegative = -9.0;
    double landscapeLeftPositive = -7.0;
    double landscapeLeftNegative = -9.0;
    double weight = 2.5;
    float lastY = 0;  // only y of the last point is ever read

    // Maps a configuration key to the number it sets; null for a key that names none, which the
    // caller then tries as the band list.
    double* shiftFor(std::string_view key) {
        if (key == "soPortraitPositive") return &portraitPositive;
        if (key == "soPortraitNegative") return &portraitNegative;
        if (key == "soPortraitUpsideDownPositive") return &upsideDownPositive;
        if (key == "soPortraitUpsideDownNegative") return &upsideDownNegative;
        if (key == "soLandscapeRightPositive") return &landscapeRightPositive;
        if (key == "soLandscapeRightNegative") return &landscapeRightNegative;
        if (key == "soLandscapeLeftPositive") return &landscapeLeftPositive;
        if (key == "soLandscapeLeftNegative") return &landscapeLeftNegative;
        if (key == "weight") return &weight;
        return nullptr;
    }

    double shift(long orientation, bool up) const {
        switch (orientation) {
        case 1: return up ? portraitPositive : portraitNegative;
        case 2: return up ? upsideDownPositive : upsideDownNegative;
        case 3: return up ? landscapeRightPositive : landscapeRightNegative;
        case 4: return up ? landscapeLeftPositive : landscapeLeftNegative;
        default: return 0.0;
        }
    }
};

BandingState& state() {
    static BandingState shared;
    return shared;
}

}  // namespace

void QuillScreenBandingPointCorrector::configureDefaultsWithAttributes(const pf::Value& attributes) {
    const pf::Dictionary* entries = attributes.asDictionary();
    if (!entries) return;
    BandingState& s = state();
    for (const auto& [key, value] : *entries) {
        if (double* slot = s.shiftFor(key)) {
            *slot = value.realValue();
        } else if (key == "b") {
            if (const pf::Array* bands = value.asArray()) {
                // A new list replaces the old one; a value that is not an array leaves the old
                // bands in place.
                s.bands.clear();
                s.bands.reserve(bands->size());
                for (const auto& band : *bands) s.bands.push_back(band.realValue());
            }
        }
    }
}

pf::Point QuillScreenBandingPointCorrector::offsetForNewPoint(pf::Point point, double) {
    BandingState& s = state();
    if (s.bands.empty()) return {0, 0};
    const float y = static_cast<float>(point.y);
    const bool up = y > s.lastY;
    const float h = y + static_cast<float>(s.shift(QuillScreenFacts::statusBarOrientation(), up));

    std::size_t i = 0;
    double c = std::fabs(h - s.bands[0]);
    // Stops at the first band that is no nearer than the one before, so it finds the nearest only
    // if the bands are in ascending order.
    while (i + 1 < s.bands.size() && std::fabs(h - s.bands[i + 1]) < c) {
        ++i;
        c = std::fabs(h - s.bands[i]);
    }
    const double band = s.bands[i];
    double direction;
    double neighbour;
    if (h < band) {
        direction = -1;
        neighbour = i > 0 ? s.bands[i - 1] : 0.0;
    } else {
        direction = 1;
        neighbour = i + 1 < s.bands.size() ? s.bands[i + 1] : QuillScreenFacts::windowSizeInPortrait().height;
    }
    // The ratio runs from 0 at the band to -1 halfway to its neighbour, so the sine is zero at
    // both and peaks between. With bands at 100 and 120, weight 2.5 and h of 105, the ratio is
    // -0.5 and the offset 2.5; at 110 it is 0.
    const float ratio = static_cast<float>(c) / static_cast<float>(-0.5 * std::fabs(neighbour - band));
    const auto r = static_cast<float>(direction * s.weight * std::sin(std::numbers::pi * (1.0 + ratio)));
    // A neighbour at the same position as the band makes the divisor zero and the sine NaN; the
    // point is then left unmoved.
    if (std::isnan(r)) return {0, 0};
    s.lastY = y;
    return {0, r};
}

void QuillScreenBandingPointCorrector::resetCorrector() {
    // The bands, shifts and weight survive a reset.
    state().lastY = 0;
}

}  // namespace quill
