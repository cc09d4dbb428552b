/*
 * Maps an advertised name to a model code by its prefix, and a code or connection status to a
 * signal threshold or display text; nothing is stored, and unknown input gets a fallback value.
 */
#include "quill/QuillModel.h"

#include <array>
#include <utility>

namespace quill {

std::uint32_t quillModelValue(std::string_view advertisedName) {
    // Table order decides: "JPS1" gives TouchFinePointTwo, but with "JP" listed first it would
    // give TouchFinePoint.
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kPrefixes{{
        {"JT", QuillModel::Touch},
        {"JN", QuillModel::Script},
        {"JPS", QuillModel::TouchFinePointTwo},
        {"JP", QuillModel::TouchFinePoint},
        {"JS", QuillModel::ScriptFinePoint},
        {"Ink", QuillModel::Ink},
        {"AM", QuillModel::Ink},
    }};
    for (const auto& [prefix, model] : kPrefixes) {
        if (advertisedName.starts_with(prefix)) return model;
    }
    return QuillModel::None;
}

int minimumSignalStrengthForModel(std::uint32_t model) {
    // Indexed by model code, so the order must follow QuillModel; codes 6 and 7 lie past the end
    // and get -65.
    static constexpr std::array<int, 6> kMinimum{127, -65, -75, -65, -65, -80};
    return model < kMinimum.size() ? kMinimum[model] : -65;
}

std::string stringWithConnectionStatus(std::uint32_t status) {
    static constexpr std::array<const char*, 5> kNames{"Off", "Scanning", "Pairing", "Connected", "Disconnected"};
    return status < kNames.size() ? kNames[status] : "Undefined";
}

// These names are not the advertised prefixes: a "JN" pen reads back as "JS", while a "JS" pen
// reads back as "JSPP".
std::string stringWithModel(std::uint32_t model) {
    switch (model) {
        case QuillModel::Touch: return "JT4";
        case QuillModel::Script: return "JS";
        case QuillModel::TouchFinePoint:
        case QuillModel::TouchFinePointTwo: return "JTPP";
        case QuillModel::Ink: return "Sturdy";
        case QuillModel::ScriptFinePoint: return "JSPP";
        default: return "Undefined";
    }
}

}  // namespace quill
