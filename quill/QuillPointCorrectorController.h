#pragma once
// Builds the correctors of each pen touch for the connected pen model: banding (from the
// device's configuration entry for the model, shared by all touches), line fit and velocity
// smoothing for the models 3 to 7, none for 0 and 2. One shared by all pen touches; main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quill/QuillPointCorrector.h"
#include "quill/QuillWebBasedConfiguration.h"

namespace quill {

class QuillPointCorrectorController final {
public:
    using Factory = std::function<std::shared_ptr<QuillPointCorrector>(float smoothingAmount)>;

    explicit QuillPointCorrectorController(
        std::string platform,
        std::shared_ptr<QuillWebBasedConfiguration> configuration = QuillWebBasedConfiguration::shared());

    std::uint32_t quillModel() const { return quillModel_; }
    void setQuillModel(std::uint32_t model);
    // A new chain for one pen touch; a zero-offset corrector before any model was set.
    std::shared_ptr<QuillPointCorrector> quillPointCorrectorWithLineSmoothingAmount(float amount) const;

private:
    const std::string platform_;
    const std::shared_ptr<QuillWebBasedConfiguration> configuration_;
    std::uint32_t quillModel_ = 0;
    Factory pointCorrectorFactory_;
    std::shared_ptr<QuillPointCorrector> bandingCorrector_;
};

}  // namespace quill
