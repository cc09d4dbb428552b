/*
 * Turns a pen model number into a factory, then uses that factory to make a corrector chain for
 * each pen touch. setQuillModel does the model-dependent work once, and
 * quillPointCorrectorWithLineSmoothingAmount only calls what it stored. A chain already handed out
 * is not replaced by a later model change.
 */
#include "quill/QuillPointCorrectorController.h"

#include "quill/QuillCompositePointCorrector.h"
#include "quill/QuillLinearPointCorrector.h"
#include "quill/QuillScreenBandingPointCorrector.h"
#include "quill/QuillVelocityPointCorrector.h"

namespace quill {

QuillPointCorrectorController::QuillPointCorrectorController(std::string platform,
                                                             std::shared_ptr<QuillWebBasedConfiguration> configuration)
    : platform_(std::move(platform)), configuration_(std::move(configuration)) {}

void QuillPointCorrectorController::setQuillModel(std::uint32_t model) {
    // quillModel_ starts at 0, so a first call with 0 returns here without a factory; the fallback
    // for a missing factory gives the same zero offset.
    if (model == quillModel_) return;
    quillModel_ = model;
    const pf::Value band = configuration_->bandConfigurationForQuillModel(model, platform_);
    if (!band.isNil()) {
        QuillScreenBandingPointCorrector::configureDefaultsWithAttributes(band);
        bandingCorrector_ = QuillScreenBandingPointCorrector::pointCorrector();
    } else {
        bandingCorrector_ = QuillZeroOffsetPointCorrector::pointCorrector();
    }
    if (model >= 3 && model <= 7) {
        // The banding corrector is captured by value, so this factory's chains share one instance.
        // Only the velocity stage gets the smoothing amount.
        pointCorrectorFactory_ = [banding = bandingCorrector_](float amount) -> std::shared_ptr<QuillPointCorrector> {
            auto velocity = QuillVelocityPointCorrector::pointCorrector();
            velocity->setDeveloperGlobalSmoothigDial(amount);
            return std::make_shared<QuillCompositePointCorrector>(std::vector<std::shared_ptr<QuillPointCorrector>>{
                banding, QuillLinearPointCorrector::pointCorrector(), velocity});
        };
    } else if (model == 0 || model == 2) {
        pointCorrectorFactory_ = [](float) -> std::shared_ptr<QuillPointCorrector> {
            return std::make_shared<QuillCompositePointCorrector>(
                std::vector<std::shared_ptr<QuillPointCorrector>>{QuillZeroOffsetPointCorrector::pointCorrector()});
        };
    }
}

std::shared_ptr<QuillPointCorrector> QuillPointCorrectorController::quillPointCorrectorWithLineSmoothingAmount(
    float amount) const {
    if (!pointCorrectorFactory_) return QuillZeroOffsetPointCorrector::pointCorrector();
    return pointCorrectorFactory_(amount);
}

}  // namespace quill
