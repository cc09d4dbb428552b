/*
 * Finds a pen's row by model code in a fixed table and returns a copy, whose calibrator kind then
 * decides which pressure calibrator is built from a calibration word.
 */
#include "quill/QuillStylusModel.h"

#include <array>

#include "quill/QuillModel.h"

namespace quill {

std::shared_ptr<const QuillPressureCalibrator> QuillStylusModel::pressureCalibratorWithCalibrationData(std::uint16_t word) const {
    switch (calibrator) {
        case Calibrator::DualPoint: return std::make_shared<QuillDualCalibrationPointPressureCalibrator>(word);
        case Calibrator::SinglePoint: return std::make_shared<QuillSingleCalibrationPointPressureCalibrator>(word);
        case Calibrator::None: break;
    }
    // Reached for None, which no row in the table below uses.
    return nullptr;
}

std::optional<QuillStylusModel> QuillStylusModel::forModel(std::uint32_t model) {
    using C = Calibrator;
    // Values are matched to the struct's fields by position, so two neighbouring bools swapped
    // would still compile. The two "Quill Touch Finepoint" rows differ, besides their codes, only
    // in tip distance, 0.4193168033 against 0.245, so the name cannot identify a row.
    static constexpr std::array<QuillStylusModel, 6> kModels{{
        {QuillModel::Touch, "Quill Touch 4", 2, false, false, 0, false, false, C::DualPoint, false, false},
        {QuillModel::Script, "Quill Script", 0, true, false, 0.2693168033, false, false, C::SinglePoint, true, false},
        {QuillModel::TouchFinePoint, "Quill Touch Finepoint", 2, true, true, 0.4193168033, true, true, C::DualPoint, false, false},
        {QuillModel::TouchFinePointTwo, "Quill Touch Finepoint", 2, true, true, 0.245, true, true, C::DualPoint, false, false},
        {QuillModel::Ink, "Adobe Ink", 1, true, true, 0.4193168033, true, true, C::DualPoint, false, true},
        {QuillModel::ScriptFinePoint, "Quill Script Finepoint", 0, true, true, 0.245, false, true, C::SinglePoint, false, false},
    }};
    for (const auto& row : kModels) {
        if (row.model == model) return row;
    }
    return std::nullopt;
}

}  // namespace quill
